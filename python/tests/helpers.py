"""Helpers of the tests: the build's programs, and datasets compared value
by value, bit for bit, and attribute by attribute."""

import os
import subprocess

import numpy as np
import pytest

import quorl
from quorl.conventions import PRODUCER_ATTRIBUTES


def tool(name):
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{name} is not set to a built program")
    return path


def run(args, check=True, cwd=None, env=None):
    result = subprocess.run(args, capture_output=True, text=True, cwd=cwd,
                            env=env)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} ended with {result.returncode}: "
                             f"{result.stdout}{result.stderr}")
    return result


def write_entries(path, entries):
    np.asarray(entries, dtype=quorl.ENTRY_DTYPE).tofile(path)
    return str(path)


def export(paths, out, options=()):
    """quorl-export's netCDF file of the product files paths, at out,
    written with the command-line options given."""
    run([tool("QUORL_EXPORT_BINARY")] + list(options) + list(paths) +
        ["-o", str(out)])
    return str(out)


def export_options(power_units=None, bin_width=None):
    """quorl-export's options for open_product's arguments (the bin width
    as repr writes it: the shortest decimal that gives the double back
    exactly, subnormal ones too; the tools read numbers in decimal only)."""
    options = []
    if power_units is not None:
        options += ["--power-units", power_units]
    if bin_width is not None:
        options += ["--bin-width", repr(float(bin_width))]
    return options


def bits(values):
    """Everything that makes two arrays the same: type, shape and bytes."""
    a = np.asarray(values)
    if a.dtype == object:
        return a.shape, a.tolist()
    return a.dtype.str, a.shape, a.tobytes()


def assert_same_attributes(where, ours, theirs, producer=()):
    """Same names; same values, text or numbers of the same type, except
    those named in producer, which need only be present in ours."""
    for name, value in theirs.items():
        assert name in ours, f"{where}: no attribute {name}"
        if name in producer:
            continue
        if isinstance(value, str):
            assert ours[name] == value, f"{where}: {name}"
        else:
            assert bits(ours[name]) == bits(value), f"{where}: {name}"
    extra = set(ours) - set(theirs) - set(producer)
    assert not extra, f"{where}: attributes {extra} not in the netCDF file"


def assert_same_dataset(ours, theirs):
    """ours holds the same variables, dimensions and attributes as theirs,
    every value bit for bit. The producer attributes (who made the dataset
    and when) are present but differ by nature."""
    assert dict(ours.dims) == dict(theirs.dims)
    assert list(ours.variables) == list(theirs.variables)
    assert set(ours.coords) == set(theirs.coords)
    for name, b in theirs.variables.items():
        a = ours.variables[name]
        assert a.dims == b.dims, name
        assert bits(a.values) == bits(b.values), name
        assert_same_attributes(name, a.attrs, b.attrs)
        for key in ("units", "calendar", "dtype", "_FillValue"):
            if key in b.encoding:
                assert bits(a.encoding.get(key)) == bits(b.encoding[key]), (
                    f"{name}: encoding {key}")
    assert_same_attributes("global", ours.attrs, theirs.attrs,
                           PRODUCER_ATTRIBUTES)
    assert ours.attrs["exporter"] == f"quorl.open_product {quorl.__version__}"
