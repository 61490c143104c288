"""The schema of open_product (quorl.conventions) and of quorl.waves
against the golden headers of quorl-export's and quorl-waves' netCDF files
(tests/export/golden/*.cdl, tests/waves/golden/*.cdl, the text of ncdump
-h), rendered the same way from the datasets as stored: the same product
(30 s of a simulated set through quorl, SR2 frame) gives the same
dimensions, variables, types and attributes in the same order, with the
same values masked. The C++ tests hold the tools to the same texts, so
the two are held to one contract."""

import os

import numpy as np
import pytest
import xarray as xr

import quorl
from helpers import run, tool

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "tests")
GOLDEN = os.path.join(TESTS, "export", "golden")

# Attributes whose values name when or from where the dataset was made.
MASKED = ("date_created", "history", "source_files")
MASK = '"(masked)"'

CDL_TYPES = {"int8": "byte", "uint8": "ubyte", "int16": "short",
             "uint16": "ushort", "int32": "int", "uint32": "uint",
             "int64": "int64", "uint64": "uint64", "float32": "float",
             "float64": "double"}
INT_SUFFIX = {"int8": "b", "uint8": "UB", "int16": "s", "uint16": "US",
              "int32": "", "uint32": "U", "int64": "LL", "uint64": "ULL"}


def cdl_number(value, dtype):
    """One attribute number as ncdump writes it."""
    name = np.dtype(dtype).name
    if name in INT_SUFFIX:
        return f"{int(value)}{INT_SUFFIX[name]}"
    text = "%.7g" % value if name == "float32" else "%.15g" % value
    if not any(c in text for c in ".eEni"):
        text += "."
    return text + ("f" if name == "float32" else "")


def cdl_value(value):
    """An attribute value as ncdump -h writes it."""
    if isinstance(value, str):
        escaped = (value.replace("\\", "\\\\").replace('"', '\\"')
                   .replace("'", "\\'").replace("\n", "\\n"))
        return f'"{escaped}"'
    array = np.atleast_1d(np.asarray(value))
    return ", ".join(cdl_number(v, array.dtype) for v in array)


# The order in which both tools define their dimensions.
DIMENSIONS = ("time", "band", "nv")


def cdl_header(ds, name, masked=MASKED):
    """ds (as stored, not decoded) as the text of ncdump -h of a netCDF
    file called name.nc: its dimensions in the tools' order, the variables
    in their order, then the global attributes; the values of the
    attributes named in masked replaced."""
    dims = [d for d in DIMENSIONS if d in ds.sizes]
    assert len(dims) == len(ds.sizes), f"dimensions {dict(ds.sizes)}"
    lines = [f"netcdf {name} {{", "dimensions:"]
    lines += [f"\t{d} = {ds.sizes[d]} ;" for d in dims]
    lines.append("variables:")
    for var_name, v in ds.variables.items():
        dtype = v.encoding.get("dtype", v.dtype)
        lines.append(f"\t{CDL_TYPES[np.dtype(dtype).name]} {var_name}"
                     f"({', '.join(v.dims)}) ;")
        lines += [f"\t\t{var_name}:{k} = {cdl_value(a)} ;"
                  for k, a in v.attrs.items()]
    lines += ["", "// global attributes:"]
    lines += [f"\t\t:{k} = {MASK if k in masked else cdl_value(a)} ;"
              for k, a in ds.attrs.items()]
    lines.append("}")
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def golden_day(tmp_path_factory):
    """The product of the golden headers, made as their C++ test makes it."""
    directory = tmp_path_factory.mktemp("golden")
    arx, schk = str(directory / "set.arx"), str(directory / "schk.dat")
    run([tool("QUORL_SIM_BINARY"), "--arx", arx, "--schk", schk,
         "--duration", "30", "--wave", "8:12:1e-4:right"])
    path = str(directory / "day.bin")
    run([tool("QUORL_BINARY"), "-d", arx, "-p", schk, "-t", "2", "-o",
         path])
    return path


@pytest.mark.parametrize("golden, options", [
    ("export.cdl", {}),
    ("export_metadata.cdl",
     {"metadata": os.path.join(GOLDEN, "mission.txt")}),
], ids=["no options", "metadata"])
def test_schema_is_that_of_the_golden_header(golden_day, golden, options):
    ds = quorl.open_product(golden_day, decode_cf=False, **options)
    # The dataset names itself as its maker; quorl-export names itself.
    assert ds.attrs["exporter"] == f"quorl.open_product {quorl.__version__}"
    ds.attrs["exporter"] = f"quorl-export {quorl.__version__}"
    with open(os.path.join(GOLDEN, golden), encoding="utf-8") as f:
        want = f.read()
    assert cdl_header(ds, "export") == want


def test_rendering_follows_ncdump(golden_day, tmp_path):
    """The renderer above against ncdump itself, on quorl-export's file
    of the same product: the same text, nothing masked (the file is made
    with SOURCE_DATE_EPOCH, so that only history and source_files, which
    name its maker and paths, differ from the dataset's)."""
    ncdump = "/usr/bin/ncdump"
    if not os.access(ncdump, os.X_OK):
        pytest.skip("ncdump (Debian: netcdf-bin) is not installed")
    nc = str(tmp_path / "export.nc")
    run([tool("QUORL_EXPORT_BINARY"), "--metadata",
         os.path.join(GOLDEN, "mission.txt"), golden_day, "-o", nc])
    theirs = xr.open_dataset(nc, decode_cf=False)
    text = run([ncdump, "-h", nc]).stdout
    assert cdl_header(theirs, "export", masked=()) == text


@pytest.mark.parametrize("golden, options", [
    ("waves.cdl", {}),
    ("waves_metadata.cdl",
     {"metadata": os.path.join(GOLDEN, "mission.txt")}),
], ids=["no options", "metadata"])
def test_waves_schema_is_that_of_quorl_waves_golden_header(golden_day,
                                                          golden, options):
    ds = quorl.waves(quorl.open_product(golden_day, **options),
                     decode=False)
    assert ds.attrs["program"] == f"quorl.waves {quorl.__version__}"
    ds.attrs["program"] = f"quorl-waves {quorl.__version__}"
    with open(os.path.join(TESTS, "waves", "golden", golden),
              encoding="utf-8") as f:
        want = f.read()
    assert cdl_header(ds, "waves", MASKED + ("command_line",)) == want
