"""open_product against quorl-export's netCDF file of the same product:
every variable, value (bit for bit), dimension and attribute, decoded as
xarray decodes the netCDF file and as stored."""

import os
import pathlib
import re
import subprocess
import warnings

import numpy as np
import pytest
import xarray as xr

import quorl
from helpers import (assert_same_dataset, export, export_options, run, tool,
                     write_entries)


def open_both(paths, nc, **decoding):
    """open_product of paths (with the options and decoding given) and
    xarray's netCDF4 reading of nc (with the decoding)."""
    options = {k: decoding.pop(k) for k in ("power_units", "bin_width")
               if k in decoding}
    ours = quorl.open_product(paths if len(paths) > 1 else paths[0],
                              **options, **decoding)
    theirs = xr.open_dataset(nc, engine="netcdf4", **decoding)
    return ours, theirs


@pytest.mark.parametrize("decoding", [{}, {"decode_cf": False}],
                         ids=["decoded", "stored"])
def test_days_hold_what_the_export_holds(days, tmp_path, decoding):
    for n, paths in enumerate(([days[0]], [days[1]], days)):
        nc = export(paths, tmp_path / f"export{n}.nc")
        ours, theirs = open_both(paths, nc, **decoding)
        assert_same_dataset(ours, theirs)
        assert ours.attrs["source_files"] == ", ".join(paths)


# quorl-export's --power-units and --bin-width as open_product's
# arguments, on one day and on two joined.
EXPORT_OPTIONS = (
    ({"power_units": "nT^2 Hz^-1", "bin_width": 7.8125}, (0,)),
    ({"bin_width": 1 / 3}, (1, 2)),
    ({"power_units": "(V/m)'^2/Hz"}, (2,)),
)


@pytest.mark.parametrize("decoding", [{}, {"decode_cf": False}],
                         ids=["decoded", "stored"])
@pytest.mark.parametrize("options, which", EXPORT_OPTIONS, ids=str)
def test_options_give_what_the_export_gives(days, tmp_path, decoding,
                                            options, which):
    paths = [days[n] for n in which]
    nc = export(paths, tmp_path / "export.nc", export_options(**options))
    ours, theirs = open_both(paths, nc, **options, **decoding)
    assert_same_dataset(ours, theirs)
    assert ours.p11.attrs["units"] == options.get("power_units", "1")
    if "bin_width" in options:
        assert ours.sizes["nv"] == 2
        assert f"bin_width={options['bin_width']!r}" in ours.attrs["history"]
        if not decoding:
            assert "frequency" in ours.p22.coords
    else:
        assert "frequency" not in ours.variables


# Bin widths whose text in the comment of frequency takes from 1 to 17
# digits, with and without an exponent, subnormal, and whose frequencies
# round in the last bit or overflow.
BIN_WIDTHS = (0.1, 1 / 3, 7.8125, 1e-5, 12345.678, 1e15, 2.0, 1e22,
              0.1 + 0.2, 4e-320, 5e-324, 1.7976931348623157e308,
              123456789012345.67)


@pytest.mark.parametrize("width", BIN_WIDTHS, ids=repr)
def test_bin_widths_give_the_frequencies_the_export_gives(days, tmp_path,
                                                          width):
    path = write_entries(tmp_path / "short.bin",
                         quorl.read_entries(days[0])[:3])
    nc = export([path], tmp_path / "short.nc", export_options(bin_width=width))
    ours = xr.open_dataset(path, engine="quorl", bin_width=width)
    theirs = xr.open_dataset(nc)
    assert_same_dataset(ours, theirs)
    comment = ours.frequency.attrs["comment"]
    assert float(comment.split(" bin widths of ")[1].split()[0]) == width


# Arguments that open_product refuses, and quorl-export's refused options
# of the same values (None: no command line holds the value).
BAD_OPTIONS = (
    ({"bin_width": 0}, ["--bin-width", "0"]),
    ({"bin_width": -7.8125}, ["--bin-width", "-7.8125"]),
    ({"bin_width": float("nan")}, ["--bin-width", "nan"]),
    ({"bin_width": float("inf")}, ["--bin-width", "inf"]),
    ({"bin_width": "7.8125"}, None),
    ({"bin_width": True}, None),
    ({"bin_width": 10**400}, ["--bin-width", "1e400"]),
    ({"power_units": ""}, ["--power-units", ""]),
    ({"power_units": 1}, None),
    ({"power_units": "V\0"}, None),
)


@pytest.mark.parametrize("options, refused", BAD_OPTIONS, ids=str)
def test_bad_options_are_refused(days, tmp_path, options, refused):
    with pytest.raises(ValueError, match=next(iter(options))):
        quorl.open_product(days[0], **options)
    with pytest.raises(ValueError, match=next(iter(options))):
        xr.open_dataset(days[0], engine="quorl", **options)
    if refused is not None:
        out = tmp_path / "never.nc"
        result = run([tool("QUORL_EXPORT_BINARY")] + refused +
                     ["-o", str(out), days[0]], check=False)
        assert result.returncode == 2, result.stderr
        assert f"{refused[0]} needs a" in result.stderr
        assert not out.exists()


# Units that are not one line of UTF-8 text: refused in the words of
# quorl-export's --power-units, before anything is written.
@pytest.mark.parametrize("units", ["nT^2/Hz\n", "nT^2\t/Hz", "V^2/Hz\r",
                                   "V\x85", "nT\udcff"], ids=ascii)
def test_power_units_that_are_not_one_line_are_refused(days, tmp_path, units):
    with pytest.raises(ValueError) as raised:
        quorl.open_product(days[0], power_units=units)
    out = tmp_path / "never.nc"
    result = run([tool("QUORL_EXPORT_BINARY"), "--power-units",
                  os.fsencode(units), "-o", str(out), days[0]], check=False)
    assert result.returncode == 2, result.stderr
    assert not out.exists()
    first = result.stderr.splitlines()[0]
    assert first.startswith("quorl-export: --power-units ")
    assert str(raised.value) == ("power_units " +
                                 first[len("quorl-export: --power-units "):])


# Values that an SR2 entry's sign changes must carry through bit for bit.
SPECIAL_BITS = np.array([0x7FC00001, 0xFFC12345, 0x7F800000, 0xFF800000,
                         0x80000000, 0x00000000, 0x00000001, 0x7F7FFFFF],
                        dtype=np.uint32)

# Date words (year - 1900 .. milliseconds) at the ends of months, years
# and the 32-bit seconds.
EDGE_DATES = ((70, 1, 1, 0, 0, 0, 1), (100, 2, 29, 23, 59, 59, 999),
              (138, 1, 19, 3, 14, 8, 0), (200, 3, 1, 0, 0, 0, 0),
              (137, 12, 31, 23, 59, 59, 999))


def damaged_values(entries):
    """entries with non-finite, signed-zero and subnormal values at the
    stored places of s12_im and s13_im (the two that an SR2 entry holds
    negated) and at one power, in entries of every frame."""
    bands = entries["bands"].view(np.uint32)
    for e in range(0, len(entries), 5):
        for n, pos in enumerate((4, 8, 0)):
            bands[e, (e + n) % 27, pos] = SPECIAL_BITS[(e + n) % 8]
    return entries


@pytest.mark.parametrize("decoding", [{}, {"decode_cf": False}],
                         ids=["decoded", "stored"])
def test_mixed_frames_and_entries_without_a_time(mixed, tmp_path, decoding):
    entries = damaged_values(mixed.copy())
    words = entries["words"]
    for e, date in zip(range(3, 3 + 5 * len(EDGE_DATES), 5), EDGE_DATES):
        words[e, 7:14] = date
    timeless = [0, 11, len(entries) - 1]
    words[timeless, 7:14] = 0
    path = write_entries(tmp_path / "mixed.bin", entries)
    nc = export([path], tmp_path / "mixed.nc")
    with pytest.warns(quorl.NoTimeWarning, match="3 entries without a time"):
        ours, theirs = open_both([path], nc, **decoding)
    assert_same_dataset(ours, theirs)
    assert set(np.unique(ours.frame.values)) == {0, 1, 2, 3}
    assert not ours.spin_phase_valid.values.all()
    assert np.setdiff1d(np.arange(len(entries)),
                        ours.source_entry.values).tolist() == timeless


def test_times_beyond_nanosecond_datetimes(days, tmp_path):
    entries = quorl.read_entries(days[0])[:4].copy()
    entries["words"][1, 7:14] = (0xFFFF, 12, 31, 23, 59, 59, 999)
    entries["words"][2, 7:14] = (500, 2, 29, 0, 0, 0, 0)  # year 2400
    path = write_entries(tmp_path / "far.bin", entries)
    nc = export([path], tmp_path / "far.nc")
    ours, theirs = open_both([path], nc, decode_times=False)
    assert_same_dataset(ours, theirs)


# Selections of the lazy arrays: (time, band) indexers, some across the
# boundaries of the files.
SELECTIONS = (
    {"time": 5, "band": 3},
    {"time": slice(None, None, 7)},
    {"time": slice(-20, None), "band": slice(2, 20, 3)},
    {"time": [450, 2, 224, 2, 225], "band": [26, 0, 9]},
    {"time": slice(220, 260), "band": -1},
    {"band": 12},
)


@pytest.mark.parametrize("selection", SELECTIONS, ids=str)
def test_selections_read_the_same_values(days, tmp_path_factory, selection):
    nc = os.path.join(tmp_path_factory.getbasetemp(), "selections.nc")
    if not os.path.exists(nc):
        export(days, nc)
    ours = quorl.open_product(days).isel(selection)
    theirs = xr.open_dataset(nc).isel(selection)
    for name in ("time", "p11", "s12_im", "s13_im", "frame", "spin_phase",
                 "source_file", "source_entry"):
        assert ours[name].dims == theirs[name].dims
        assert ours[name].values.tobytes() == theirs[name].values.tobytes(), (
            name)


def test_values_are_read_from_the_file_when_used(days, tmp_path):
    entries = quorl.read_entries(days[0])[:50].copy()
    path = write_entries(tmp_path / "late.bin", entries)
    ds = quorl.open_product(path)
    frame = int(ds.frame[30])
    # p11 of band 4 of entry 30 is stored at position 2 in SR2, else 0.
    offset = 30 * 1020 + 48 + 4 * 36 + 4 * (2 if frame == 2 else 0)
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(np.float32(1234.5).tobytes())
    assert float(ds.p11[30, 4]) == 1234.5


def test_read_entries_gives_the_bytes_as_stored(days):
    entries = quorl.read_entries(days[1])
    assert entries.dtype == quorl.ENTRY_DTYPE
    assert not entries.flags.writeable
    with open(days[1], "rb") as f:
        assert entries.tobytes() == f.read()


def test_backend_opens_a_product_by_name_and_by_content(days, tmp_path):
    nc = export([days[2]], tmp_path / "day.nc")
    theirs = xr.open_dataset(nc)
    assert_same_dataset(xr.open_dataset(days[2], engine="quorl"), theirs)
    assert_same_dataset(xr.open_dataset(days[2]), theirs)
    assert not quorl.QuorlBackendEntrypoint().guess_can_open(nc)


def test_open_mfdataset_joins_days_as_with_the_netcdf_files(days, tmp_path):
    pytest.importorskip("dask")
    ncs = [export([p], tmp_path / f"day{n}.nc") for n, p in enumerate(days)]
    order = [2, 0, 1]
    ours = xr.open_mfdataset([days[n] for n in order], engine="quorl")
    theirs = xr.open_mfdataset([ncs[n] for n in order])
    assert_same_dataset(ours.compute(), theirs.compute())
    joined = quorl.open_product(days)
    assert ours.time.values.tobytes() == joined.time.values.tobytes()
    assert ours.s23_im.values.tobytes() == joined.s23_im.values.tobytes()


@pytest.mark.parametrize("year_word, year", [(0xFFFF, 67435), (363, 2263)])
def test_times_past_nanosecond_datetimes_are_refused_when_decoded(
        days, tmp_path, year_word, year):
    entries = quorl.read_entries(days[0])[:6].copy()
    entries["words"][0, 7:14] = 0  # not a time: not counted as an entry
    entries["words"][4, 7:14] = (year_word, 1, 1, 0, 0, 0, 0)
    path = write_entries(tmp_path / "far.bin", entries)
    message = re.escape(f"{path}: entry 4: year {year} is past 2262")
    with pytest.warns(quorl.NoTimeWarning):
        with pytest.raises(ValueError, match=message):
            quorl.open_product(path)
        with pytest.raises(ValueError, match=message):
            quorl.open_product([days[1], path])
        ms = quorl.open_product(path, decode_times=False).time.values
        cf = quorl.open_product(path, use_cftime=True).time.values
    assert ms[3] > np.iinfo(np.int64).max // 1000000
    assert cf[3].year == year


def test_the_last_nanosecond_time_is_decoded(days, tmp_path):
    entries = quorl.read_entries(days[0])[:2].copy()
    entries["words"][1, 7:14] = (362, 4, 11, 23, 47, 16, 854)
    path = write_entries(tmp_path / "last.bin", entries)
    ds = quorl.open_product(path)
    assert str(ds.time.values[1]) == "2262-04-11T23:47:16.854000000"


def test_a_glob_opens_the_files_it_matches_in_sorted_order(days, tmp_path):
    for n, p in enumerate(days):
        os.symlink(p, tmp_path / f"{'cab'[n]}.prod")
    (tmp_path / "other.bin").write_bytes(b"")
    pattern = str(tmp_path / "*.prod")
    with pytest.warns(quorl.TimeOrderWarning, match="out of order"):
        ours = quorl.open_product(pattern)
        via_xarray = xr.open_dataset(pattern, engine="quorl")
    names = [str(tmp_path / f"{c}.prod") for c in "abc"]
    assert ours.attrs["source_files"] == ", ".join(names)
    with pytest.warns(quorl.TimeOrderWarning):
        joined = quorl.open_product([days[1], days[2], days[0]])
    assert ours.p11.values.tobytes() == joined.p11.values.tobytes()
    assert via_xarray.time.values.tobytes() == joined.time.values.tobytes()
    with pytest.raises(FileNotFoundError, match=r"\*\.nc: no file matches"):
        quorl.open_product(str(tmp_path / "*.nc"))
    # A file whose own name looks like a pattern is that file.
    os.symlink(days[0], tmp_path / "day[1].prod")
    one = quorl.open_product(str(tmp_path / "day[1].prod"))
    assert one.attrs["source_files"] == str(tmp_path / "day[1].prod")


def test_an_empty_list_is_refused():
    with pytest.raises(ValueError, match="no product file given"):
        quorl.open_product([])


# File names that are not printable UTF-8, as bytes: a tab, a newline and
# a byte that is not UTF-8; a control character with a quote, a
# backslash and a lead byte cut short by the backslash.
ODD_NAMES = (b"a\tb\nc\xff.bin", b"it's\x01\xc3\\x.bin")


@pytest.mark.parametrize("name", ODD_NAMES, ids=repr)
def test_odd_file_names_are_written_as_the_tools_write_them(days, tmp_path,
                                                            name):
    odd = os.path.join(os.fsencode(tmp_path), name)
    with open(odd, "wb") as f:
        f.write(quorl.read_entries(days[0])[:40].tobytes())
    nc = export([odd], tmp_path / "export.nc")
    theirs = xr.open_dataset(nc, engine="netcdf4")
    # quorl-export's history: "date_created: quorl-export -o OUT NAME",
    # the name quoted as bash reads it again.
    command = theirs.attrs["history"].split(": quorl-export ", 1)[1]
    assert command.startswith(f"-o {nc} $'")
    quoted = command.removeprefix(f"-o {nc} ")
    echoed = subprocess.run(["bash", "-c", f"printf %s {quoted}"],
                            capture_output=True, check=True).stdout
    assert echoed == odd
    # The name as bytes, as text with surrogate escapes (os.fsdecode), as
    # a path and in a list.
    for given in (odd, os.fsdecode(odd), pathlib.Path(os.fsdecode(odd)),
                  [odd]):
        ours = quorl.open_product(given)
        assert_same_dataset(ours, theirs)
        assert ours.attrs["history"].endswith(f" quorl.open_product {quoted}")
    # Every text one line of UTF-8, so that netCDF takes the dataset.
    ours.to_netcdf(tmp_path / "again.nc")
    again = xr.open_dataset(tmp_path / "again.nc", engine="netcdf4")
    assert again.attrs["source_files"] == theirs.attrs["source_files"]
    waves = tmp_path / "waves.nc"
    run([tool("QUORL_WAVES_BINARY"), odd, "-o", str(waves)])
    assert quorl.waves(ours).attrs["source_files"] == xr.open_dataset(
        waves).attrs["source_files"]


@pytest.mark.parametrize("name", ODD_NAMES, ids=repr)
@pytest.mark.parametrize("size", [0, 100, 1020 + 7], ids=["empty", "cut", "tail"])
def test_damaged_files_with_odd_names_are_named_as_the_tools_name_them(
        days, tmp_path, name, size):
    odd = os.path.join(os.fsencode(tmp_path), name)
    with open(odd, "wb") as f:
        f.write(quorl.read_entries(days[0]).tobytes()[:size])
    dumped = subprocess.run([tool("QUORL_DUMP_BINARY"), odd],
                            capture_output=True)
    assert dumped.returncode == 1
    theirs = dumped.stderr.decode("utf-8").removeprefix("quorl-dump: ")
    with pytest.raises(quorl.ProductError) as raised:
        quorl.open_product(odd)
    # One printable line, the name's odd bytes as \xHH, as quorl-dump says.
    assert str(raised.value) + "\n" == theirs
    assert "\\x" in str(raised.value) and str(raised.value).isprintable()


def export_time_complaints(paths, tmp_path):
    """quorl-export's complaints about the time order of paths, without
    its program name and the tail that offers --sort."""
    result = run([tool("QUORL_EXPORT_BINARY")] + paths +
                 ["-o", str(tmp_path / "order.nc")])
    return [line.removeprefix("quorl-export: ").split("; --sort")[0]
            for line in result.stderr.splitlines()
            if "times" in line.split(":")[1]]


def test_times_out_of_order_warn_in_the_words_of_the_export(days, tmp_path):
    entries = quorl.read_entries(days[0])[:40].copy()
    words = entries["words"]
    words[10] = words[9]          # repeated, next to its twin
    words[20, 7:14] = words[5, 7:14]  # back, and a time met before
    words[[30, 31]] = words[[31, 30]]  # one step back
    path = write_entries(tmp_path / "order.bin", entries)
    with pytest.warns(quorl.TimeOrderWarning) as seen:
        quorl.open_product([path, days[0]])
    ours = [str(w.message).split("; ")[0] for w in seen]
    assert ours == export_time_complaints([path, days[0]], tmp_path)
    assert [m.split(":")[0] for m in ours] == [
        "times out of order", "repeated times", "duplicated times"]


def test_times_in_order_give_no_time_order_warning(days):
    with warnings.catch_warnings():
        warnings.simplefilter("error", quorl.TimeOrderWarning)
        quorl.open_product(days)
