"""Damaged and cut product files: open_product, read_entries and the
xarray backend refuse them with ProductError and the complaint that
quorl-dump prints (behind "quorl-dump: "), naming file, entry and word."""

import numpy as np
import pytest
import xarray as xr

import quorl
from helpers import run, tool, write_entries

# (what is damaged, {entry: {word: value}}); the first bad word of the
# first bad entry is the one reported.
DAMAGES = (
    ("magic", {3: {0: 12876}}),
    ("band record bytes", {1: {6: 0}}),
    ("year before 1970", {2: {7: 69}}),
    ("only milliseconds", {2: {7: 0, 8: 0, 9: 0, 10: 0, 11: 0, 12: 0,
                               13: 5}}),
    ("month 13", {4: {8: 13}}),
    ("29 February 2001", {4: {8: 2, 9: 29}}),
    ("31 April", {4: {8: 4, 9: 31}}),
    ("day 0", {4: {9: 0}}),
    ("hour 24", {5: {10: 24}}),
    ("minute 60", {5: {11: 60}}),
    ("second 60", {5: {12: 60}}),
    ("millisecond 1000", {5: {13: 1000}}),
    ("spin phase 4096", {6: {18: 4096}}),
    ("spin phase 65534", {6: {18: 65534}}),
    ("frame code 4", {7: {19: 4}}),
    ("values per band", {7: {22: 8}}),
    ("band records", {7: {23: 26}}),
    ("magic before frame", {2: {19: 9, 0: 1}}),
    ("date before phase", {2: {18: 5000, 9: 32}}),
    ("first entry of two", {6: {19: 7}, 2: {23: 0}}),
    ("past the first block", {4500: {6: 973}}),
)


def product_of(days, entries):
    """A valid product of the given number of entries, from a day's."""
    day = quorl.read_entries(days[0])
    return np.resize(np.asarray(day), entries)


def assert_same_complaint(path):
    dump = run([tool("QUORL_DUMP_BINARY"), path], check=False)
    assert dump.returncode == 1
    lines = dump.stderr.splitlines()
    assert len(lines) == 1, dump.stderr
    assert lines[0].startswith("quorl-dump: ")
    complaint = lines[0][len("quorl-dump: "):]
    for opener in (quorl.open_product, quorl.read_entries,
                   lambda p: xr.open_dataset(p, engine="quorl")):
        with pytest.raises(quorl.ProductError) as raised:
            opener(path)
        assert str(raised.value) == complaint
        assert raised.value.path == path
    return raised.value


@pytest.mark.parametrize("damage", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_damaged_entries(days, tmp_path, damage):
    _, words_of = damage
    entries = product_of(days, 5000)
    for e, words in words_of.items():
        for w, value in words.items():
            entries["words"][e, w] = value
    path = write_entries(tmp_path / "bad.bin", entries)
    error = assert_same_complaint(path)
    assert isinstance(error, ValueError)
    assert error.entry == min(words_of)
    assert error.word in words_of[error.entry]


# (file size in bytes, damaged entry or None)
CUTS = ((0, None), (1, None), (1020 * 2 + 10, None), (1020 + 47, None),
        (1020 + 48, None), (1020 * 3 + 48 + 36 * 26 + 35, None),
        (1020 * 3 + 100, 1))


@pytest.mark.parametrize("cut", CUTS, ids=str)
def test_cut_files(days, tmp_path, cut):
    size, damaged = cut
    entries = product_of(days, 4)
    if damaged is not None:
        entries["words"][damaged, 0] = 0
    path = str(tmp_path / "cut.bin")
    with open(path, "wb") as f:
        f.write(entries.tobytes()[:size])
    assert_same_complaint(path)
