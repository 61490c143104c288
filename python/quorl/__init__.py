"""quorl spectral product files in Python.

open_product(paths) opens product files as an xarray.Dataset with the
variables and attributes of quorl-export's netCDF file, lazily, on a
read-only numpy.memmap of each file (power_units and bin_width as
quorl-export's --power-units and --bin-width); read_entries(path) gives
the entries as stored. Files that fail their checks raise ProductError (a
ValueError). waves(ds) is the polarization analysis of quorl-waves in
numpy; quorl.plot.spectrogram(ds, variable) draws a band variable with
matplotlib (imported when quorl.plot is first used).
"""

import importlib

import xarray as xr

from .backend import QuorlBackendEntrypoint
from .checks import ProductError
from .conventions import TOOLS_VERSION
from .layout import ENTRY_DTYPE
from .polarization import MIN_ENTRIES_DEFAULT, LeftOutWarning, waves
from .product import NoTimeWarning, TimeOrderWarning, read_entries

__version__ = TOOLS_VERSION

__all__ = ["open_product", "read_entries", "waves", "ProductError",
           "NoTimeWarning", "TimeOrderWarning", "LeftOutWarning", "MIN_ENTRIES_DEFAULT",
           "ENTRY_DTYPE", "QuorlBackendEntrypoint"]


def __getattr__(name):
    # quorl.plot needs matplotlib, which only the plots import.
    if name == "plot":
        return importlib.import_module(".plot", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def open_product(paths, power_units=None, bin_width=None, metadata=None,
                 complex=False,
                 **kwargs):
    """Opens one product file, a glob pattern ("out/*.prod": the files it
    matches in sorted order, as xarray.open_mfdataset takes a text) or a
    list of them (their entries follow one another on the time dimension)
    as a lazy xarray.Dataset. Entries without a time are left out with a
    NoTimeWarning; entries out of time order or of a time already met
    give a TimeOrderWarning in quorl-export's words. A time past 2262,
    which numpy's datetime64[ns] cannot hold, raises ValueError naming
    the entry and its year unless decode_times=False or use_cftime=True.
    An empty list raises ValueError, a pattern that matches nothing
    FileNotFoundError. power_units names
    the unit of the band values and bin_width [Hz, a positive number]
    adds the frequencies of the bands, as quorl-export's --power-units and
    --bin-width do; metadata, the path of a metadata file (KEY = VALUE
    lines, as quorl-export --metadata reads them), gives the settings not
    given here and the mission's global attributes. A bad one raises
    ValueError. complex=True gives the cross spectra as complex64
    variables s12, s23, s13 (the two stored single floats exactly) instead
    of s12_re, s12_im, ... kwargs go to xarray.open_dataset (decode_times,
    mask_and_scale, chunks, ...)."""
    return xr.open_dataset(paths, engine=QuorlBackendEntrypoint,
                           power_units=power_units, bin_width=bin_width,
                           metadata=metadata, complex=complex, **kwargs)
