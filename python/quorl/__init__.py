"""quorl spectral product files in Python.

open_product(paths) opens product files as an xarray.Dataset with the
variables and attributes of quorl-export's netCDF file, lazily, on a
read-only numpy.memmap of each file; read_entries(path) gives the entries
as stored. Files that fail their checks raise ProductError (a ValueError).
"""

import xarray as xr

from .backend import QuorlBackendEntrypoint
from .checks import ProductError
from .conventions import TOOLS_VERSION
from .layout import ENTRY_DTYPE
from .product import NoTimeWarning, read_entries

__version__ = TOOLS_VERSION

__all__ = ["open_product", "read_entries", "ProductError", "NoTimeWarning",
           "ENTRY_DTYPE", "QuorlBackendEntrypoint"]


def open_product(paths, **kwargs):
    """Opens one product file or a list of them (their entries follow one
    another on the time dimension) as a lazy xarray.Dataset. Entries
    without a time are left out with a NoTimeWarning. kwargs go to
    xarray.open_dataset (decode_times, mask_and_scale, chunks, ...)."""
    return xr.open_dataset(paths, engine=QuorlBackendEntrypoint, **kwargs)
