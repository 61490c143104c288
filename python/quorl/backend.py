"""The xarray backend "quorl": xr.open_dataset("day.bin", engine="quorl")."""

import os

from xarray.backends import BackendEntrypoint
from xarray.backends.store import StoreBackendEntrypoint

from . import layout as L
from .product import ProductStore


def _looks_like_product(path):
    """A nonzero whole number of entries, the first starting with the
    magic word and the band record bytes: enough to choose this backend;
    the checks come when the file is opened."""
    try:
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            head = f.read(2 * (L.WORD_RECORDS_BYTES + 1))
    except (OSError, TypeError, ValueError):
        return False
    if size == 0 or size % L.ENTRY_BYTES or len(head) < 2 * (
            L.WORD_RECORDS_BYTES + 1):
        return False
    word = lambda w: head[2 * w] | head[2 * w + 1] << 8
    return (word(L.WORD_MAGIC) == L.MAGIC_WORD and
            word(L.WORD_RECORDS_BYTES) == L.RECORDS_WORD)


class QuorlBackendEntrypoint(BackendEntrypoint):
    """Opens quorl spectral product files (one path or a list of paths,
    whose entries follow one another) lazily, with the variables and
    attributes of quorl-export's netCDF file; power_units (text),
    bin_width (Hz) and metadata (a path) give what its --power-units,
    --bin-width and --metadata give; complex=True gives the cross spectra
    s12, s23, s13 as complex64."""

    description = "quorl spectral product files (1020-byte entries)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables",
                               "mask_and_scale", "decode_times",
                               "concat_characters", "decode_coords",
                               "use_cftime", "decode_timedelta",
                               "power_units", "bin_width", "metadata",
                               "complex")

    def open_dataset(self, filename_or_obj, *, drop_variables=None,
                     mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True,
                     use_cftime=None, decode_timedelta=None,
                     power_units=None, bin_width=None, metadata=None,
                     complex=False):
        store = ProductStore(filename_or_obj, power_units, bin_width,
                             metadata, complex)
        if decode_times is not False and not use_cftime:
            try:
                store.entries.check_nanosecond_times()
            except ValueError:
                store.close()
                raise
        ds = StoreBackendEntrypoint().open_dataset(
            store, drop_variables=drop_variables,
            mask_and_scale=mask_and_scale, decode_times=decode_times,
            concat_characters=concat_characters, decode_coords=decode_coords,
            use_cftime=use_cftime, decode_timedelta=decode_timedelta)
        # The dataset holds the times now, decoded or not.
        store.entries.time_ms = None
        return ds

    def guess_can_open(self, filename_or_obj):
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            return False
        return _looks_like_product(filename_or_obj)
