"""open_product(..., complex=True): the cross spectra s12, s23, s13 as
complex64 variables that hold the stored parts bit for bit, in every
frame, with the attributes of the parts."""

import numpy as np
import pytest
import xarray as xr

import quorl
from helpers import write_entries
from test_open_product import damaged_values

SPECTRA = ("s12", "s23", "s13")


def parts_bits(z):
    """The real and imaginary single floats of a complex64 array, as
    bits."""
    pairs = np.ascontiguousarray(z).view(np.float32).reshape(z.shape + (2,))
    return pairs[..., 0].view(np.uint32), pairs[..., 1].view(np.uint32)


@pytest.mark.parametrize("options", [{}, {"power_units": "nT^2 Hz^-1",
                                          "bin_width": 7.8125}], ids=str)
def test_complex_spectra_hold_the_parts(mixed, tmp_path, options):
    # Every frame code, SR2 entries among them (two parts stored
    # negated), and non-finite, signed-zero and subnormal parts.
    path = write_entries(tmp_path / "mixed.bin", damaged_values(mixed.copy()))
    parts = quorl.open_product(path, **options)
    ours = quorl.open_product(path, complex=True, **options)
    cross_parts = [f"{n}_{p}" for n in SPECTRA for p in ("re", "im")]
    names = [n for n in parts.variables if n not in cross_parts]
    assert list(ours.variables) == names[:names.index("p33") + 1] + list(
        SPECTRA) + names[names.index("p33") + 1:]
    for name in SPECTRA:
        z = ours[name]
        assert z.dtype == np.complex64 and z.dims == ("time", "band")
        re, im = parts_bits(z.values)
        assert np.array_equal(re, parts[name + "_re"].values.view(np.uint32))
        assert np.array_equal(im, parts[name + "_im"].values.view(np.uint32))
        attrs = dict(parts[name + "_re"].attrs)
        assert z.attrs.pop("long_name") == attrs.pop("long_name").replace(
            "real part of the cross spectrum", "cross spectrum")
        assert z.attrs == attrs
        assert z.attrs["units"] == options.get("power_units", "1")
    for name in names:
        assert ours[name].values.tobytes() == parts[name].values.tobytes()
    assert "complex=True" in ours.attrs["history"]


# Selections of the lazy complex arrays, as for the parts.
SELECTIONS = ({"time": 5, "band": 3}, {"time": slice(-20, None, 3)},
              {"time": [40, 2, 17], "band": [26, 0, 9]}, {"band": -1})


@pytest.mark.parametrize("selection", SELECTIONS, ids=str)
def test_selections_of_complex_spectra(days, selection):
    parts = quorl.open_product(days).isel(selection)
    ours = quorl.open_product(days, complex=True).isel(selection)
    for name in SPECTRA:
        z = ours[name].values
        assert z.shape == parts[name + "_re"].shape
        assert np.array_equal(z.real, parts[name + "_re"].values)
        assert np.array_equal(z.imag, parts[name + "_im"].values)


def test_backend_gives_complex_spectra(days):
    ds = xr.open_dataset(days[1], engine="quorl", complex=True)
    assert ds.s23.dtype == np.complex64
    assert "s23_re" not in ds and "s23_im" not in ds
    assert "s23" not in xr.open_dataset(days[1], engine="quorl")
