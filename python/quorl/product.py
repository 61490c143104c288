"""Product files opened in place: checks, entry times and lazy arrays.

Opening a file reads its header words once, in blocks, to check every
entry and to build the entry times (the dataset's time index); nothing
else is kept. The values stay in the file, behind a read-only numpy.memmap,
until they are used: each variable is a lazy array that reads only the
entries and bands asked for.

Times are whole milliseconds since 1970-01-01T00:00:00Z, counting no leap
seconds, built exactly from the calendar words 7-13 of each entry.
"""

import glob
import os
import re
import warnings

import numpy as np
from xarray import Variable
from xarray.backends import AbstractDataStore, BackendArray
from xarray.core import indexing
from xarray.core.utils import FrozenDict

from . import checks
from . import conventions as C
from . import layout as L

SCAN_ENTRIES = 4096  # entries read per block while checking a file


class NoTimeWarning(UserWarning):
    """Entries without a time (date words 7-13 all 0) were left out."""


class TimeOrderWarning(UserWarning):
    """Entries earlier than the entry before them, or of the time of an
    earlier entry, in the order of the files given: the words of
    quorl-export's complaints."""


# The latest time numpy's datetime64[ns] holds [ms since 1970]:
# 2262-04-11T23:47:16.854Z.
LAST_NS_TIME_MS = np.iinfo(np.int64).max // 1000000


def _days_from_civil(year, month, day):
    """Days since 1970-01-01 of Gregorian dates (int64 arrays)."""
    y = year - (month <= 2)
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (month + np.where(month > 2, -3, 9)) + 2) // 5 + day - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def entry_times_ms(words):
    """Times [ms since 1970] of entries with a time (rows of checked
    header words)."""
    w = words[:, L.WORD_YEAR:L.WORD_MILLISECOND + 1].astype(np.int64)
    days = _days_from_civil(w[:, 0] + 1900, w[:, 1], w[:, 2])
    seconds = days * 86400 + w[:, 3] * 3600 + w[:, 4] * 60 + w[:, 5]
    return seconds * 1000 + w[:, 6]


def _first_seen(values, seen):
    """Appends to list seen the values not yet in it, in order of their
    first appearance in the array values."""
    unique, first = np.unique(values, return_index=True)
    for v in unique[np.argsort(first)]:
        if int(v) not in seen:
            seen.append(int(v))


class _ProductFile:
    """One checked product file: its entries with a time and their times."""

    def __init__(self, path):
        self.path = os.fspath(path)
        self.entries, self.kept, self.time_ms, self.versions = _scan(
            self.path)
        self.memmap = np.memmap(self.path, dtype=L.ENTRY_DTYPE, mode="r",
                                shape=(self.entries,))
        if self.kept is not None and len(self.kept) < self.entries:
            gone = np.setdiff1d(np.arange(self.entries), self.kept)
            warnings.warn(
                f"{C.shown_name(self.path)}: {len(gone)} entries without a time (date "
                f"words 7-13 are 0) left out, the first is entry {gone[0]}",
                NoTimeWarning, stacklevel=4)

    def entry_index(self, local):
        """Entry numbers in the file of positions among its kept entries."""
        return local if self.kept is None else self.kept[local]


def _scan(path):
    """Checks the file at path block by block. Returns (entries, kept,
    time_ms, versions): kept is None when every entry has a time, else the
    entry numbers that have one; time_ms their times; versions the program
    version words of those entries in order of first appearance."""
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if size == 0:
            raise checks.size_complaint(path, 0)
        whole = size // L.ENTRY_BYTES
        block = np.empty(SCAN_ENTRIES, dtype=L.ENTRY_DTYPE)
        kept_parts, time_parts, versions = [], [], []
        all_timed = True
        first = 0
        while first < whole:
            count = min(SCAN_ENTRIES, whole - first)
            view = block[:count]
            got = f.readinto(memoryview(view).cast("B"))
            if got != count * L.ENTRY_BYTES:
                raise OSError(f"{C.shown_name(path)}: cannot read: file shrank while read")
            words = view["words"]
            timed = checks.has_time(words)
            checks.check_words(path, first, words, timed)
            dated = words[timed]
            if not timed.all():
                all_timed = False
            kept_parts.append(np.flatnonzero(timed) + first)
            time_parts.append(entry_times_ms(dated))
            if len(dated):
                _first_seen(dated[:, L.WORD_VERSION], versions)
            first += count
    error = checks.size_complaint(path, size)
    if error is not None:
        raise error
    time_ms = np.concatenate(time_parts)
    kept = None if all_timed else np.concatenate(kept_parts)
    return whole, kept, time_ms, versions


def read_entries(path):
    """The entries of a product file as stored, after its checks: a
    read-only numpy.memmap of layout.ENTRY_DTYPE ("words": 24 uint16,
    "bands": 27 x 9 float32 in the entry's own layout)."""
    path = os.fspath(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", NoTimeWarning)
        return _ProductFile(path).memmap


class _Entries:
    """The entries with a time of several files, one after the other: the
    time dimension of the dataset."""

    def __init__(self, paths):
        self.files = [_ProductFile(p) for p in paths]
        counts = [len(f.time_ms) for f in self.files]
        self.starts = np.concatenate(([0], np.cumsum(counts))).astype(np.int64)
        self.count = int(self.starts[-1])
        # The times of all files, until the dataset has built its index.
        self.time_ms = np.concatenate([f.time_ms for f in self.files])
        # The time covered, kept for the attributes after the times go.
        self.first_ms = int(self.time_ms.min()) if self.count else 0
        self.last_ms = int(self.time_ms.max()) if self.count else 0
        for f in self.files:
            f.time_ms = None
        _warn_time_order(self)

    def place(self, position):
        """(path, entry number in its file) of a time position."""
        n = int(np.searchsorted(self.starts, position, side="right") - 1)
        f = self.files[n]
        local = np.array([position - self.starts[n]], dtype=np.int64)
        return f.path, int(f.entry_index(local)[0])

    def check_nanosecond_times(self):
        """Raises ValueError, naming the first entry and its year, when a
        time lies past what numpy's datetime64[ns] holds."""
        if self.last_ms <= LAST_NS_TIME_MS:
            return
        position = int(np.argmax(self.time_ms > LAST_NS_TIME_MS))
        path, entry = self.place(position)
        n = int(np.searchsorted(self.starts, position, side="right") - 1)
        words = self.files[n].memmap["words"]
        year = int(words[entry, L.WORD_YEAR]) + 1900
        raise ValueError(
            f"{C.shown_name(path)}: entry {entry}: year {year} is past 2262, the last "
            "year of numpy's datetime64[ns] times; open with "
            "decode_times=False for the times in ms since 1970, or with "
            "use_cftime=True")

    def versions(self):
        seen = []
        for f in self.files:
            for v in f.versions:
                if v not in seen:
                    seen.append(v)
        return seen

    def locate(self, positions):
        """For time positions (int64 array): (file number, mask of the
        positions in that file, entry numbers in it) for each file met."""
        if len(self.files) == 1:
            yield 0, slice(None), self.files[0].entry_index(positions)
            return
        which = np.searchsorted(self.starts, positions, side="right") - 1
        for n in np.unique(which):
            mask = which == n
            local = positions[mask] - self.starts[n]
            yield int(n), mask, self.files[n].entry_index(local)

    def memmap(self, n):
        mm = self.files[n].memmap
        if mm is None:
            raise ValueError(f"{C.shown_name(self.files[n].path)}: product closed")
        return mm

    def close(self):
        for f in self.files:
            f.memmap = None


def _positions(key, size):
    """Positions of one dimension's key (int, slice or int array) and
    whether the key drops the dimension."""
    if isinstance(key, slice):
        return np.arange(size, dtype=np.int64)[key], False
    if isinstance(key, (int, np.integer)):
        return np.array([key % size if key < 0 else key], np.int64), True
    a = np.asarray(key, dtype=np.int64)
    return np.where(a < 0, a + size, a), False


class _EntryArray(BackendArray):
    """One value per entry, from its header words or its place."""

    def __init__(self, entries, name):
        self.entries = entries
        self.name = name
        self.shape = (entries.count,)
        self.dtype = np.dtype(C.VARIABLES[name][1])

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._get)

    def _values(self, n, entry):
        if self.name == "source_file":
            return np.full(len(entry), n)
        if self.name == "source_entry":
            return entry
        words = self.entries.memmap(n)["words"]
        if self.name in C.HEADER_WORD_VARIABLES:
            return words[entry, C.HEADER_WORD_VARIABLES[self.name]]
        if self.name == "frame":
            return words[entry, L.WORD_FRAME]
        phase = words[entry, L.WORD_PHASE]
        valid = phase != L.PHASE_WORD_INVALID
        if self.name == "spin_phase_valid":
            return valid
        return np.where(valid, phase / L.PHASE_UNITS_PER_SPIN, C.PHASE_FILL)

    def _get(self, key):
        positions, drop = _positions(key[0], self.shape[0])
        out = np.empty(len(positions), dtype=self.dtype)
        for n, mask, entry in self.entries.locate(positions):
            out[mask] = self._values(n, entry)
        return out[0] if drop else out


class _BandArray(BackendArray):
    """One of the nine values of every band record, (time, band), in the
    matrix's own order: the SR2 layout of frame-2 entries undone, a
    reordering and two sign changes, which is exact."""

    def __init__(self, entries, field):
        self.entries = entries
        self.field = field
        self.shape = (entries.count, L.BANDS)
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._get)

    def _get(self, key):
        positions, drop_time = _positions(key[0], self.shape[0])
        bands, drop_band = _positions(key[1], L.BANDS)
        k = self.field
        out = np.empty((len(positions), len(bands)), dtype=self.dtype)
        for n, mask, entry in self.entries.locate(positions):
            mm = self.entries.memmap(n)
            sr2 = mm["words"][entry, L.WORD_FRAME] == L.FRAME_SR2
            stored = np.where(sr2, L.SR2_POSITION[k], k)
            values = np.asarray(
                mm["bands"][entry[:, None], bands[None, :], stored[:, None]])
            if L.SR2_NEGATED[k]:
                np.negative(values, out=values, where=sr2[:, None])
            out[mask] = values
        if drop_band:
            out = out[:, 0]
        return out[0] if drop_time else out


class _ComplexBandArray(BackendArray):
    """A cross spectrum as one complex value per (time, band): its real
    and imaginary parts, each read as _BandArray reads it, side by side in
    a complex64, which holds both single floats exactly."""

    def __init__(self, entries, re_field, im_field):
        self.parts = (_BandArray(entries, re_field),
                      _BandArray(entries, im_field))
        self.shape = self.parts[0].shape
        self.dtype = np.dtype(C.COMPLEX_DTYPE)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._get)

    def _get(self, key):
        re, im = (np.asarray(p._get(key)) for p in self.parts)
        out = np.empty(re.shape, dtype=self.dtype)
        out.real = re
        out.imag = im
        return out[()] if out.ndim == 0 else out


def _warn_time_order(entries):
    """Warns with TimeOrderWarning, in the words of quorl-export, of
    entries earlier than the one before them, entries of the time of the
    one before them and entries of the time of any earlier entry, each
    with the first place where it happens in the order given."""
    t = entries.time_ms
    if len(t) < 2:
        return
    step = np.diff(t)
    if (step > 0).all():
        return
    iso = C.iso_ms
    back = np.flatnonzero(step < 0) + 1
    if len(back):
        path, entry = entries.place(back[0])
        warnings.warn(
            f"times out of order: {len(back)} entries are earlier than the "
            f"entry before them, the first {C.shown_name(path)} entry {entry} "
            f"({iso(t[back[0]])} after {iso(t[back[0] - 1])}); "
            "ds.sortby(\"time\") puts them in time order",
            TimeOrderWarning, stacklevel=5)
    repeated = np.flatnonzero(step == 0) + 1
    if len(repeated):
        path, entry = entries.place(repeated[0])
        warnings.warn(
            f"repeated times: {len(repeated)} entries have the time of the "
            f"entry before them, the first {C.shown_name(path)} entry {entry} "
            f"({iso(t[repeated[0]])}); selections by time (.sel) need each "
            "time once", TimeOrderWarning, stacklevel=5)
    _, first = np.unique(t, return_index=True)
    duplicated = len(t) - len(first)
    if duplicated > len(repeated):
        later = np.ones(len(t), dtype=bool)
        later[first] = False
        position = int(np.argmax(later))
        path, entry = entries.place(position)
        warnings.warn(
            f"duplicated times: {duplicated} entries have the time of an "
            f"earlier entry, the first {C.shown_name(path)} entry {entry} "
            f"({iso(t[position])}); selections by time (.sel) need each "
            "time once", TimeOrderWarning, stacklevel=5)


_GLOB_MAGIC = re.compile(r"[*?[]")


def _paths_of(paths):
    """The product files of one path, a glob pattern (a text with *, ? or
    [ that names no file itself: its matches in sorted order, as
    xarray.open_mfdataset takes it) or a list of paths, each as text (bytes
    and paths decoded as os.fsdecode does); ValueError for an empty list,
    FileNotFoundError for a pattern that matches no file."""
    if isinstance(paths, bytes):
        paths = os.fsdecode(paths)
    if isinstance(paths, str):
        # A file of that very name is that file, brackets and all.
        if not _GLOB_MAGIC.search(paths) or os.path.exists(paths):
            return [paths]
        found = sorted(glob.glob(os.path.expanduser(paths)))
        if not found:
            raise FileNotFoundError(f"{C.shown_name(paths)}: no file matches")
        return found
    if isinstance(paths, os.PathLike):
        return [os.fsdecode(paths)]
    found = [os.fsdecode(p) for p in paths]
    if not found:
        raise ValueError("no product file given: an empty list")
    return found


class ProductStore(AbstractDataStore):
    """The entries with a time of product files as an xarray data store,
    with the variables and attributes of quorl-export's netCDF file, not
    yet decoded; power_units and bin_width [Hz] are those of its options
    --power-units and --bin-width (ValueError when not valid), metadata
    the path of its --metadata file, whose settings they override; with
    complex_spectra the cross spectra are the complex variables s12, s23,
    s13 instead of their real and imaginary parts."""

    def __init__(self, paths, power_units=None, bin_width=None,
                 metadata=None, complex_spectra=False):
        self.metadata = metadata
        self.facts = {} if metadata is None else C.read_metadata(metadata)
        if power_units is None:
            power_units = self.facts.get("power_units")
        if bin_width is None:
            bin_width = self.facts.get("bin_width")
        self.power_units, self.bin_width = C.check_options(power_units,
                                                           bin_width)
        self.complex_spectra = bool(complex_spectra)
        self.paths = _paths_of(paths)
        self.entries = _Entries(self.paths)

    def get_dimensions(self):
        if self.bin_width is None:
            return FrozenDict(time=self.entries.count, band=L.BANDS)
        return FrozenDict(time=self.entries.count, band=L.BANDS, nv=2)

    def get_attrs(self):
        options = ""
        if self.power_units is not None:
            options += f" power_units={self.power_units!r}"
        if self.bin_width is not None:
            options += f" bin_width={self.bin_width!r}"
        if self.metadata is not None:
            options += f" metadata={os.fspath(self.metadata)!r}"
        if self.complex_spectra:
            options += " complex=True"
        return FrozenDict(C.global_attributes(self.paths,
                                              self.entries.versions(),
                                              self.entries.first_ms,
                                              self.entries.last_ms, options,
                                              self.facts))

    def _data(self, name):
        if name == "time":
            return self.entries.time_ms
        if name == "band":
            return np.arange(L.BANDS, dtype=np.int16)
        if name == "band_bins":
            return np.array(L.BAND_WIDTH, dtype=np.int16)
        if name == "band_first_bin":
            return np.array(L.band_first_bins(), dtype=np.int16)
        if name == "frequency":
            return C.frequencies(self.bin_width)[0]
        if name == "frequency_bnds":
            return C.frequencies(self.bin_width)[1]
        for field, re_field, im_field in C.COMPLEX_SPECTRA:
            if name == field:
                return indexing.LazilyIndexedArray(
                    _ComplexBandArray(self.entries, re_field, im_field))
        if name in L.FIELD_NAMES:
            array = _BandArray(self.entries, L.FIELD_NAMES.index(name))
        else:
            array = _EntryArray(self.entries, name)
        return indexing.LazilyIndexedArray(array)

    def get_variables(self):
        variables = {}
        for name, (dims, dtype, attrs) in C.variables(
                self.power_units, self.bin_width,
                self.complex_spectra).items():
            encoding = {"dtype": np.dtype(dtype),
                        "source": ", ".join(self.paths)}
            variables[name] = Variable(dims, self._data(name), dict(attrs),
                                       encoding)
            variables[name].encoding["original_shape"] = \
                variables[name].shape
        return FrozenDict(variables)

    def get_encoding(self):
        return {"unlimited_dims": set()}

    def close(self):
        self.entries.close()
