"""open_product(metadata=...) against quorl-export --metadata: the same
dataset from the same metadata file, the arguments overriding its
settings as the command line does, and a bad file refused with the
problems quorl-export names, line by line."""

import pytest
import xarray as xr

import quorl
from quorl.conventions import read_metadata
from helpers import assert_same_dataset, export, run, tool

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
