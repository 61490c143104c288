"""Polarization analysis of a product dataset in numpy, as quorl-waves
makes it: the entries of one de-spun frame averaged over bins of time,
band by band, and each band's averaged spectral matrix turned into the
trace, the spin-plane Stokes parameters with their degree of
polarization, ellipticity and orientation, Samson's degree of
polarization in three dimensions, and the planarity, signed ellipticity
and normal of the singular value decomposition of [Re S; Im S].

The grouping, the sums (in double precision, in the order of the
entries), the means and every parameter but those of the decomposition
are the same arithmetic as quorl-waves', so they come out the same
doubles; the decomposition is LAPACK's (numpy.linalg.svd) where
quorl-waves uses Eigen's one-sided Jacobi SVD, which agree to rounding of
the largest singular value.

Times in milliseconds since 1970-01-01T00:00:00Z (no leap seconds),
powers in the calibrated units of the product, angles in degrees.
"""

import datetime
import warnings

import numpy as np
import xarray as xr

from . import conventions as C
from . import layout as L

DEFAULT_AVERAGE = 16.0  # bin length of quorl-waves' --average [s]
MIN_AVERAGE = 0.001  # shortest bin but 0 [s]
MAX_AVERAGE = 1e8  # longest bin [s]

# Fewest band matrices from which a band of a bin gets its parameters;
# a band averaged from fewer has the fill value in every parameter
# (n_entries still counts them). quorl-waves' default --min-entries: the
# fewest with which pure noise has a mean dop_3d below 0.5
# (docs/waves.md); 1 analyses every band with an entry.
MIN_ENTRIES_DEFAULT = 4

# Value of an undefined parameter: the default fill value of a netCDF
# double, the _FillValue of quorl-waves' file.
WAVE_FILL = 9.9692099683868690e+36

BLOCK_ENTRIES = 4096  # entries read and summed at a time
_DEG_PER_RAD = 57.295779513082320877  # 180 / pi [deg/rad]
_MS_PER_SECOND = 1000.0

# The parameters of a band: name, long name, unit (None: the unit of the
# powers), in the order of quorl-waves' file.
PARAMETERS = (
    ("trace", "trace of the spectral matrix, p11 + p22 + p33", None),
    ("stokes_i", "Stokes I of the spin plane (components 2, 3): p22 + p33",
     None),
    ("stokes_q", "Stokes Q of the spin plane: p22 - p33", None),
    ("stokes_u", "Stokes U of the spin plane: 2 Re s23", None),
    ("stokes_v", "Stokes V of the spin plane: 2 Im s23", None),
    ("dop_spin_plane",
     "degree of polarization in the spin plane: sqrt(Q^2 + U^2 + V^2) / I",
     "1"),
    ("ellipticity_spin_plane",
     "ellipticity in the spin plane, tan(chi) with sin(2 chi) = V / "
     "sqrt(Q^2 + U^2 + V^2); positive for rotation from component 2 "
     "towards component 3 (right-handed about component 1)", "1"),
    ("orientation_spin_plane",
     "orientation of the major axis in the spin plane, atan2(U, Q) / 2, "
     "from component 2 towards component 3", "degrees"),
    ("dop_3d",
     "degree of polarization in three dimensions (Samson): sqrt((3 "
     "tr(S^2) - tr(S)^2) / (2 tr(S)^2))", "1"),
    ("planarity",
     "planarity of the polarization, 1 - sqrt(w3 / w1), singular values "
     "w1 >= w2 >= w3 of [Re S; Im S]", "1"),
    ("ellipticity",
     "ellipticity w2 / w1 of the polarization ellipse, positive for "
     "rotation right-handed about the wave normal", "1"),
    ("normal_theta",
     "angle of the wave normal (right singular vector of w3, component 1 "
     ">= 0) from component 1 (the spin axis)", "degrees"),
    ("normal_phi",
     "azimuth of the wave normal in the spin plane, from component 2 "
     "towards component 3", "degrees"),
)
PARAMETER_NAMES = tuple(p[0] for p in PARAMETERS)

_COMMENT = ("Components 1 (spin axis), 2, 3 of the frame; s_jk is component "
            "j times the conjugate of component k. Matrices of a bin are "
            "averaged band by band. Rotation from component 2 towards 3 "
            "(right-handed about component 1) is positive. References: "
            "Samson, Geophys. J. R. astr. Soc. 34 (1973); Santolik, Parrot "
            "and Lefeuvre, Radio Sci. 38 (2003).")

_FRAME_NAMES = {L.FRAME_DESPUN: "de-spun antenna", L.FRAME_SR2: "SR2"}
_NAMED_OUT_OF_ORDER = 5  # out-of-order entries named in the warning


class LeftOutWarning(UserWarning):
    """Entries of the dataset were not used: in a spinning frame, in the
    other de-spun frame, without a time, or out of time order."""


def _check_arguments(average, min_entries, frame):
    """average [s] as a float, min_entries and frame as given, or
    ValueError."""
    number = (isinstance(average, (int, float, np.integer, np.floating)) and
              not isinstance(average, (bool, np.bool_)))
    s = float(average) if number else float("nan")
    if not (s == 0.0 or MIN_AVERAGE <= s <= MAX_AVERAGE):
        raise ValueError("average needs 0 or a number of seconds from 0.001 "
                         f"to 1e8, not {average!r}")
    if (not isinstance(min_entries, (int, np.integer)) or
            isinstance(min_entries, (bool, np.bool_)) or min_entries < 0):
        raise ValueError("min_entries needs a whole number of entries, 0 or "
                         f"more, not {min_entries!r}")
    if frame is not None and (isinstance(frame, (bool, np.bool_)) or
                              frame not in (L.FRAME_DESPUN, L.FRAME_SR2)):
        raise ValueError("frame needs 1 (de-spun antenna) or 2 (SR2), not "
                         f"{frame!r}")
    return s


def _times_ms(ds):
    """The entry times [ms since 1970] of ds (decoded or not) as int64,
    and the mask of the entries that have one."""
    t = ds["time"].values
    if np.issubdtype(t.dtype, np.datetime64):
        has = ~np.isnat(t)
        ms = t.astype("datetime64[ms]").astype(np.int64)
    else:
        units = ds["time"].attrs.get("units", "")
        if not units.startswith("milliseconds since 1970-01-01"):
            raise ValueError("time needs datetime64 values or milliseconds "
                             f"since 1970, not units {units!r}")
        ms = t.astype(np.int64)
        has = np.ones(len(ms), dtype=bool)
    return np.where(has, ms, 0), has


def _to_ms(seconds):
    """Milliseconds of times [s], to the nearest, halves away from zero
    (as C's llround)."""
    x = seconds * _MS_PER_SECOND
    a = np.abs(x)
    r = np.floor(a)
    r += (a - r) >= 0.5
    return (np.copysign(r, x)).astype(np.int64)


def _band_values(ds, positions):
    """The nine quantities of the band records of the entries at
    positions, (entries, 27, 9) doubles in the matrix's own order (p11 ..
    s13_im, layout.FIELD_NAMES), from separate parts or complex
    spectra."""
    out = np.empty((len(positions), L.BANDS, L.BAND_FIELDS))
    sel = {"time": positions}
    for k, name in enumerate(L.FIELD_NAMES[:3]):
        out[:, :, k] = ds[name].isel(sel).values
    for name, re, im in C.COMPLEX_SPECTRA:
        if name in ds and np.iscomplexobj(ds[name]):
            z = ds[name].isel(sel).values
            out[:, :, re] = z.real
            out[:, :, im] = z.imag
        else:
            out[:, :, re] = ds[L.FIELD_NAMES[re]].isel(sel).values
            out[:, :, im] = ds[L.FIELD_NAMES[im]].isel(sel).values
    return out


def _clamp_unit(x):
    """x within [0, 1], the range of a degree of polarization, which
    rounding may leave; NaN stays NaN (as quorl-waves' clamp)."""
    return np.where(x > 1.0, 1.0, np.where(x < 0.0, 0.0, x))


def spin_plane(i, q, u, sv):
    """dop_spin_plane, ellipticity_spin_plane and orientation_spin_plane
    [deg] of the spin-plane Stokes parameters I, Q, U, V (arrays),
    WAVE_FILL where undefined: quorl-waves' formulas, which quorl.plot
    applies to the summed Stokes parameters of a column too."""
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        linear = np.sqrt(q * q + u * u)
        polarized = np.sqrt(q * q + u * u + sv * sv)
        # At most 1 for every mean matrix; rounding may pass it.
        dop = np.where(i != 0.0, _clamp_unit(polarized / i), WAVE_FILL)
        ellipticity = np.where(polarized != 0.0, sv / (polarized + linear),
                               WAVE_FILL)
        orientation = np.where(linear != 0.0,
                               0.5 * np.arctan2(u, q) * _DEG_PER_RAD,
                               WAVE_FILL)
    return dop, ellipticity, orientation


def _parameters(m):
    """The thirteen parameters (13, n) of the averaged band matrices m (n,
    9), WAVE_FILL where undefined; every one but planarity, ellipticity,
    normal_theta and normal_phi in quorl-waves' order of operations."""
    p11, p22, p33, s12r, s12i, s23r, s23i, s13r, s13i = m.T
    n = len(m)
    v = np.full((len(PARAMETERS), n), WAVE_FILL)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        v[0] = p11 + p22 + p33
        i = p22 + p33
        q = p22 - p33
        u = 2.0 * s23r
        sv = 2.0 * s23i
        v[1], v[2], v[3], v[4] = i, q, u, sv
        v[5], v[6], v[7] = spin_plane(i, q, u, sv)
        t = p11 + p22 + p33
        t2 = (p11 * p11 + p22 * p22 + p33 * p33 +
              2.0 * (s12r * s12r + s12i * s12i + s23r * s23r +
                     s23i * s23i + s13r * s13r + s13i * s13i))
        # 3 tr(S^2) >= tr(S)^2 for every Hermitian S; a negative value is
        # rounding of an unpolarized matrix.
        r = (3.0 * t2 - t * t) / (2.0 * t * t)
        v[8] = np.where(t == 0.0, WAVE_FILL,
                        np.where(r > 0.0,
                                 _clamp_unit(np.sqrt(np.maximum(r, 0.0))),
                                 0.0))
    _svd_parameters(m, v)
    return v


def _svd_parameters(m, v):
    """Planarity, signed ellipticity and the normal's angles (rows 9-12 of
    v) from the singular value decomposition of [Re S; Im S] of each
    averaged matrix m."""
    p11, p22, p33, s12r, s12i, s23r, s23i, s13r, s13i = m.T
    zero = np.zeros(len(m))
    a = np.stack((
        np.stack((p11, s12r, s13r), axis=-1),
        np.stack((s12r, p22, s23r), axis=-1),
        np.stack((s13r, s23r, p33), axis=-1),
        np.stack((zero, s12i, s13i), axis=-1),
        np.stack((-s12i, zero, s23i), axis=-1),
        np.stack((-s13i, -s23i, zero), axis=-1)), axis=1)
    _, w, vh = np.linalg.svd(a, full_matrices=False)
    normal = vh[:, 2, :].copy()
    # n and -n are one normal: the one with n1 >= 0, when n1 is 0 the
    # first nonzero of n2, n3 positive.
    flip = np.where(normal[:, 0] != 0.0, normal[:, 0] < 0.0,
                    np.where(normal[:, 1] != 0.0, normal[:, 1] < 0.0,
                             normal[:, 2] < 0.0))
    normal[flip] = -normal[flip]
    n0, n1, n2 = normal.T
    # m = (Im s23, Im s31, Im s12): the axis of the rotation of the field.
    sense = s23i * n0 - s13i * n1 + s12i * n2
    defined = w[:, 0] > 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        e = w[:, 1] / w[:, 0]
        v[9] = np.where(defined, 1.0 - np.sqrt(w[:, 2] / w[:, 0]), WAVE_FILL)
        v[10] = np.where(defined, np.where(sense < 0.0, -e, e), WAVE_FILL)
        v[11] = np.where(defined, np.arctan2(np.sqrt(n1 * n1 + n2 * n2), n0) *
                         _DEG_PER_RAD, WAVE_FILL)
        v[12] = np.where(defined, np.arctan2(n2, n1) * _DEG_PER_RAD,
                         WAVE_FILL)


class _Groups:
    """Which entries of a dataset are averaged, into which bins: the
    grouping of quorl-waves over the dataset's entries in their order."""

    def __init__(self, ds, average_s, frame):
        ms, has_time = _times_ms(ds)
        frames = ds["frame"].values.astype(np.int64)
        despun = has_time & ((frames == L.FRAME_DESPUN) |
                             (frames == L.FRAME_SR2))
        if frame is None and despun.any():
            frame = int(frames[np.flatnonzero(despun)[0]])
        self.frame = frame
        self.no_time = int(np.count_nonzero(~has_time))
        self.spinning = int(np.count_nonzero(has_time & ~despun))
        chosen = despun & (frames == frame)
        self.other_frame = int(np.count_nonzero(despun & ~chosen))
        candidates = np.flatnonzero(chosen)
        c_ms = ms[candidates]
        # An entry's time [s]: its whole seconds plus its millisecond
        # word / 1000, the bin k = floor(t / S), or t itself when S = 0.
        t = (c_ms // 1000).astype(np.float64) + (c_ms % 1000) / _MS_PER_SECOND
        k = np.floor(t / average_s) if average_s > 0.0 else t
        # An entry whose bin lies before the one being averaged (the
        # latest so far) is out of time order.
        late = k < np.maximum.accumulate(k) if len(k) else k > 0
        self.out_of_order = candidates[late]
        self.positions = candidates[~late]  # entries used, in order
        k, c_ms = k[~late], c_ms[~late]
        if average_s > 0.0:
            starts = np.flatnonzero(np.diff(k, prepend=np.nan) != 0)
            bins = k[starts]
            self.time_ms = _to_ms((bins + 0.5) * average_s)
            self.bounds_ms = np.stack((_to_ms(bins * average_s),
                                       _to_ms((bins + 1.0) * average_s)),
                                      axis=1)
        else:
            starts = np.arange(len(k))
            self.time_ms = c_ms.copy()
            self.bounds_ms = np.stack((c_ms, c_ms), axis=1)
        # group[i]: the group of the i-th entry used.
        self.group = np.zeros(len(k), dtype=np.int64)
        self.group[starts[1:]] = 1
        np.cumsum(self.group, out=self.group)
        self.count = len(starts)


def _averages(ds, groups):
    """Yields (first group, sums (g, 27, 9), counts (g, 27)) for the groups
    closed by each block of the entries used, in order: the sums of each
    band's records without a non-finite value, in entry order."""
    carry = None  # (group, sum row, count row) of a group still open
    used = groups.positions
    for first in range(0, len(used), BLOCK_ENTRIES):
        x = _band_values(ds, used[first:first + BLOCK_ENTRIES])
        finite = np.isfinite(x).all(axis=2)
        x[~finite] = 0.0  # a band record left out adds nothing
        gid = groups.group[first:first + BLOCK_ENTRIES]
        n = finite.astype(np.int64)
        if carry is not None and gid[0] == carry[0]:
            x = np.concatenate((carry[1][None], x))
            n = np.concatenate((carry[2][None], n))
            gid = np.concatenate(([carry[0]], gid))
        elif carry is not None:
            yield carry[0], carry[1][None], carry[2][None]
        starts = np.flatnonzero(np.diff(gid, prepend=-1))
        sums = np.add.reduceat(x, starts, axis=0)
        counts = np.add.reduceat(n, starts, axis=0)
        carry = (gid[-1], sums[-1], counts[-1])
        if len(starts) > 1:
            yield gid[0], sums[:-1], counts[:-1]
    if carry is not None:
        yield carry[0], carry[1][None], carry[2][None]


def _power_units(ds):
    """The unit of the powers named at opening, or None."""
    attrs = ds[L.FIELD_NAMES[0]].attrs
    if "not named here" in attrs.get("long_name", ""):
        return None
    return attrs.get("units")


def _power_units_text(units):
    if units is not None:
        return f", in {units}, the unit of the calibration table"
    return (", in the unit of the calibration table, not named here (units "
            "\"1\"; quorl-waves --power-units names it)")


def _warn_left_out(groups, ds):
    left_out = groups.spinning + groups.other_frame + groups.no_time
    if left_out:
        other = (f", {groups.other_frame} in frame "
                 f"{3 - groups.frame} (frame {groups.frame} is used; choose "
                 "with frame=)" if groups.frame is not None else "")
        warnings.warn(
            f"{left_out} entries left out: {groups.spinning} in a spinning "
            f"frame (codes 0, 3){other}, {groups.no_time} without a time; "
            "quorl writes de-spun entries with -t 1 or -t 2 when it has sun "
            "pulses", LeftOutWarning, stacklevel=3)
    late = groups.out_of_order
    if len(late):
        places = []
        for p in late[:_NAMED_OUT_OF_ORDER]:
            if "source_entry" in ds and "source_file" in ds:
                places.append(f"file {int(ds.source_file[p])} entry "
                              f"{int(ds.source_entry[p])}")
            else:
                places.append(f"position {int(p)}")
        more = ", ..." if len(late) > _NAMED_OUT_OF_ORDER else ""
        warnings.warn(
            f"{len(late)} entries out of time order left out (their bin "
            f"lies before the one being averaged): {', '.join(places)}{more}",
            LeftOutWarning, stacklevel=3)


def _stored_dataset(ds, groups, n_entries, values, average_s, min_entries,
                    options):
    """The groups' variables and attributes as quorl-waves' netCDF file
    stores them (not decoded)."""
    time_units = "milliseconds since 1970-01-01T00:00:00Z"
    units = _power_units(ds)
    power_text = _power_units_text(units)
    variables = {
        "time": (("time",), groups.time_ms, {
            "long_name": "centre of the averaging bin",
            "standard_name": "time", "units": time_units,
            "calendar": "standard", "units_metadata": "leap_seconds: none",
            "axis": "T", "bounds": "time_bnds"}),
        # A bounds variable has no attributes of its own.
        "time_bnds": (("time", "nv"), groups.bounds_ms, {}),
        "band": (("band",), np.arange(L.BANDS, dtype=np.int16), {
            "long_name": "frequency band number", "units": "1"}),
        "band_bins": (("band",), np.array(L.BAND_WIDTH, dtype=np.int16),
                      C.VARIABLES["band_bins"][2]),
        "band_first_bin": (("band",),
                           np.array(L.band_first_bins(), dtype=np.int16),
                           C.VARIABLES["band_first_bin"][2]),
    }
    if "frequency" in ds and "frequency_bnds" in ds:
        for name in ("frequency", "frequency_bnds"):
            f = ds[name]
            variables[name] = (f.dims, f.values, dict(f.attrs))
    variables["n_entries"] = (("time", "band"), n_entries, {
        "long_name": "number of band matrices averaged (band records with "
                     "a non-finite value left out)"})
    for (name, long_name, unit), v in zip(PARAMETERS, values):
        attrs = {"long_name": long_name if unit else long_name + power_text,
                 "units": unit if unit else (units or "1"),
                 "_FillValue": WAVE_FILL}
        if "frequency" in variables:
            attrs["coordinates"] = "frequency"
        variables[name] = (("time", "band"), v, attrs)
    created = datetime.datetime.now(datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    sources = ds.attrs.get("source_files", "")
    attrs = {
        "Conventions": C.CONVENTIONS,
        "title": "quorl polarization analysis",
    }
    # The mission's facts of the product's metadata file, as quorl-waves
    # --metadata writes them.
    for key in C.METADATA_ATTRIBUTES:
        if key in ds.attrs:
            attrs[key] = ds.attrs[key]
    attrs |= {
        "source_files": sources,
        "quorl_version": ds.attrs.get("quorl_version", ""),
        "program": f"quorl.waves {C.TOOLS_VERSION}",
        "command_line": f"quorl.waves({options})",
        "frame": np.int32(groups.frame),
        "frame_name": _FRAME_NAMES[groups.frame],
        "averaging_seconds": np.float64(average_s),
        "min_entries": np.int32(max(min_entries, 1)),
        "comment": _COMMENT,
        "time_coverage_start": C.iso_ms(groups.bounds_ms[0, 0]),
        "time_coverage_end": C.iso_ms(groups.bounds_ms[-1, 1]),
        "date_created": created,
        "history": f"{created} quorl.waves({options}) of {sources}",
    }
    return xr.Dataset({k: xr.Variable(*v) for k, v in variables.items()},
                      attrs=attrs)


def waves(ds, average=DEFAULT_AVERAGE, min_entries=MIN_ENTRIES_DEFAULT,
          frame=None, decode=True):
    """The polarization analysis of the product dataset ds (from
    open_product, with separate or complex cross spectra): the variables
    and attributes of quorl-waves' netCDF file with --average average [s]
    (0: every entry alone) and --frame frame (1 or 2; None: that of the
    first de-spun entry), as an xarray.Dataset, decoded as xarray decodes
    that file (decode=False: as stored, with the fill values). A band of
    a bin averaged from fewer than min_entries band matrices has the fill
    value in every parameter; n_entries still says how many. Entries left
    out are counted in a LeftOutWarning; ValueError for a bad argument or
    when no entry is left to analyse."""
    average_s = _check_arguments(average, min_entries, frame)
    groups = _Groups(ds, average_s, frame)
    _warn_left_out(groups, ds)
    if not len(groups.positions):
        raise ValueError("no entry to analyse: none in a de-spun frame (1 or "
                         "2) with a time")
    n_entries = np.zeros((groups.count, L.BANDS), dtype=np.int32)
    values = np.empty((len(PARAMETERS), groups.count, L.BANDS))
    for g, sums, counts in _averages(ds, groups):
        rows = slice(g, g + len(sums))
        n_entries[rows] = counts
        # quorl-waves' sums start from 0.0, so none of them is -0.0.
        sums = sums + 0.0
        with np.errstate(invalid="ignore", divide="ignore"):
            mean = np.where(counts[..., None] > 0, sums / counts[..., None],
                            0.0)
        v = _parameters(mean.reshape(-1, L.BAND_FIELDS))
        v[:, (counts < max(min_entries, 1)).reshape(-1)] = WAVE_FILL
        values[:, rows] = v.reshape(len(PARAMETERS), len(sums), L.BANDS)
    options = (f"average={average!r}, min_entries={min_entries!r}, "
               f"frame={frame!r}")
    stored = _stored_dataset(ds, groups, n_entries, values, average_s,
                             min_entries, options)
    return xr.decode_cf(stored) if decode else stored
