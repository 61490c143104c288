"""open_product(metadata=...) against quorl-export --metadata: the same
dataset from the same metadata file, the arguments overriding its
settings as the command line does, and a bad file refused with the
problems quorl-export names, line by line."""

import math
import os
import re

import pytest
import xarray as xr

import quorl
from quorl.conventions import decimal_number, read_metadata
from helpers import assert_same_dataset, bits, export, run, tool

MISSION = ("bin_width = 7.8125\n"
           "power_units = nT^2/Hz\n"
           "# the mission\n"
           "\n"
           "platform = Test-1\n"
           "  institution =  Université de Test \r\n"
           "license = CC-BY-4.0\n"
           "PI_name = A. Scientist")


@pytest.mark.parametrize("options, export_options", [
    ({}, []),
    ({"bin_width": 2.0, "power_units": "V^2/Hz"},
     ["--bin-width", "2", "--power-units", "V^2/Hz"]),
], ids=["file alone", "arguments override"])
def test_metadata_gives_what_the_export_gives(days, tmp_path, options,
                                              export_options):
    meta = tmp_path / "mission.txt"
    meta.write_text(MISSION, encoding="utf-8")
    nc = export([days[0]], tmp_path / "export.nc",
                ["--metadata", str(meta)] + export_options)
    for decoding in ({}, {"decode_cf": False}):
        ours = quorl.open_product(days[0], metadata=meta, **options,
                                  **decoding)
        theirs = xr.open_dataset(nc, engine="netcdf4", **decoding)
        assert_same_dataset(ours, theirs)
    assert ours.attrs["institution"] == "Université de Test"
    assert f"metadata={str(meta)!r}" in ours.attrs["history"]


def test_a_bad_file_names_every_problem_as_the_export_does(days, tmp_path):
    meta = tmp_path / "bad.txt"
    meta.write_bytes(b"project = one\n"
                     b"mission\n"
                     b" = no key\n"
                     b"platfrom = a typo\n"
                     b"mission name = a blank\n"
                     b"PI_name = an attribute of CDF files\n"
                     b"project = two\n"
                     b"instrument =\n"
                     b"bin_width = 7.8125 Hz\n"
                     b"license = \xff\xfe\n"
                     b"acknowledgement = a\x01 b\n"
                     b"references = one\ttwo\n"
                     b"platform = \xe2\x80\x94 \xc2\x85\n"
                     b"bin\xe2\x80\x8bwidth = 2\n")
    with pytest.raises(ValueError) as python_error:
        quorl.open_product(days[0], metadata=meta)
    out = tmp_path / "never.nc"
    result = run([tool("QUORL_EXPORT_BINARY"), "--metadata", str(meta),
                  days[0], "-o", str(out)], check=False)
    assert result.returncode == 2
    lines = result.stderr.splitlines()
    assert lines[-1] == "Try 'quorl-export --help'."
    assert [x.removeprefix("quorl-export: ") for x in lines[:-1]] == \
        str(python_error.value).splitlines()
    assert len(lines) == 13
    assert not out.exists()


def test_a_file_that_cannot_be_read_raises_oserror():
    with pytest.raises(OSError):
        read_metadata("/nonexistent/mission.txt")


def test_settings_of_the_file(tmp_path):
    meta = tmp_path / "m.txt"
    meta.write_text(MISSION, encoding="utf-8")
    assert read_metadata(meta) == {
        "bin_width": 7.8125, "power_units": "nT^2/Hz", "platform": "Test-1",
        "institution": "Université de Test", "license": "CC-BY-4.0",
        "PI_name": "A. Scientist"}


def decimal_cases():
    """The cases of the number rule shared with the C++ tools' tests:
    (text, value or None for refused)."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "tests", "product",
                        "decimal_numbers.txt")
    cases = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            text, verdict = line.split("\t")
            cases.append((text, None if verdict == "refused" else
                          float(verdict)))
    return cases


@pytest.mark.parametrize("text, value", decimal_cases(), ids=repr)
def test_numbers_follow_the_decimal_rule(tmp_path, text, value):
    assert bits(decimal_number(text)) == bits(value)
    meta = tmp_path / "m.txt"
    meta.write_text(f"bin_width = {text}\n", encoding="utf-8")
    if value is not None and math.isfinite(value) and value > 0:
        assert read_metadata(meta)["bin_width"] == value
    else:
        with pytest.raises(ValueError, match=re.escape(
                f"{meta}:1: bin_width needs a positive number of Hz, "
                f"not '{text}'")):
            read_metadata(meta)
    # quorl-export reads the file by the same rule: it refuses what Python
    # refuses (before it opens the product, which is not there).
    result = run([tool("QUORL_EXPORT_BINARY"), "--metadata", str(meta), "-o",
                  str(tmp_path / "x.nc"), str(tmp_path / "none.bin")],
                 check=False)
    refused = "bin_width needs a positive number of Hz" in result.stderr
    assert refused == (value is None or not math.isfinite(value) or
                       value <= 0), result.stderr


def test_the_example_mission_gives_what_the_export_gives(days, tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    meta = os.path.join(here, "..", "..", "examples", "mission.txt")
    nc = export([days[0]], tmp_path / "export.nc", ["--metadata", meta])
    ours = quorl.open_product(days[0], metadata=meta)
    assert_same_dataset(ours, xr.open_dataset(nc, engine="netcdf4"))
    assert ours.attrs["platform"] == "T1>Test-1"
    assert "Discipline" not in ours.attrs
    assert ours.frequency.attrs["units"] == "Hz"
