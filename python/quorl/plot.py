"""Spectrograms of product and polarization datasets with matplotlib.

A band variable (time, band) is drawn as cells whose vertical edges are
the bands' true edges, from the first FFT bin of each band to the end of
its last (bins counted from 0 over the 199 bins of the 27 bands, or Hz
when the dataset has frequency_bnds or a bin width is given): bands 10-26
are 2 to 32 bins wide, so edges guessed from the middles would be wrong.
Each cell runs in time over its averaging bin (time_bnds) or, for
entries, from the entry's time to the next entry's; where nothing was
measured (a gap in time, a fill value, a non-finite value, or a value
that a log colour scale cannot show) the picture is grey. The picture is
drawn above the axes' frame, so that its first and last columns show.

The polarization variables of a polarization dataset (quorl.waves, or a
quorl-waves file) follow quorl-plot --waves' rule for a column of many
bins (docs/waves.md, "The columns of a picture"): a band of a bin is
taken when it averaged at least min_entries band matrices and its trace
and Stokes parameters are defined; under "mean" a column's spin-plane
parameters come, by quorl-waves' formulas, from the sums of n_entries x
Stokes I, Q, U, V of its bins taken, its trace and Stokes parameters are
those sums over the sum of n_entries, its dop_3d, planarity and
ellipticity the mean weighted by n_entries x trace, and its normal's
angles those of the bin of the largest such weight; under "max" its trace
is the largest, every other parameter that of the bin taken of the
largest dop_spin_plane (the earliest of equal ones). The ellipticity in
the spin plane is shown only where the column's dop_spin_plane reaches
min_dop.
"""

import matplotlib
import matplotlib.colorbar
import matplotlib.colors as mcolors
import matplotlib.dates as mdates
import numpy as np

from . import layout as L
from . import polarization as P

GREY = (0.6, 0.6, 0.6, 1.0)  # colour of no data [RGBA]

# Variables drawn on a log colour scale unless asked otherwise: powers,
# which span decades.
POWER_VARIABLES = ("p11", "p22", "p33", "trace", "stokes_i")

# The variables of a polarization dataset whose columns follow
# quorl-plot's rule, and what a column of them is made of.
STOKES = ("stokes_i", "stokes_q", "stokes_u", "stokes_v")
SPIN_PLANE = ("dop_spin_plane", "ellipticity_spin_plane",
              "orientation_spin_plane")
WEIGHTED_3D = ("dop_3d", "planarity", "ellipticity")
NORMAL = ("normal_theta", "normal_phi")
WAVES_VARIABLES = ("trace",) + STOKES + SPIN_PLANE + WEIGHTED_3D + NORMAL
MIN_DOP_DEFAULT = 0.5  # quorl-plot's --min-dop


def _times_ms(da):
    """Times [ms since 1970] of a time coordinate, decoded or not."""
    t = np.asarray(da.values)
    if np.issubdtype(t.dtype, np.datetime64):
        return t.astype("datetime64[ms]").astype(np.int64)
    return t.astype(np.int64)


def _time_cells(ds, max_gap_ms):
    """(start, end) [ms since 1970] of each time of ds: the bounds of its
    averaging bin where the dataset has time_bnds; else from the entry's
    time to the next entry's time when that comes within max_gap_ms (None:
    twice the median spacing of the entries), and otherwise for the
    entry's span (the median spacing without one)."""
    start = _times_ms(ds["time"])
    if "time_bnds" in ds:
        bounds = ds["time_bnds"].values
        if np.issubdtype(bounds.dtype, np.datetime64):
            bounds = bounds.astype("datetime64[ms]").astype(np.int64)
        return bounds[:, 0].astype(np.int64), bounds[:, 1].astype(np.int64)
    order = np.argsort(start, kind="stable")
    t = start[order]
    step = np.diff(t)
    typical = float(np.median(step[step > 0])) if (step > 0).any() else 1000.0
    if max_gap_ms is None:
        max_gap_ms = 2.0 * typical
    if "span" in ds:
        span = ds["span"].values.astype(np.int64)[order]
        span = np.where(span > 0, span, int(typical))
    else:
        span = np.full(len(t), int(typical))
    end = t + span
    near = step <= max_gap_ms
    end[:-1] = np.where(near, t[1:], np.minimum(end[:-1], t[1:]))
    out_start = np.empty_like(t)
    out_end = np.empty_like(t)
    out_start[order] = t
    out_end[order] = end
    return out_start, out_end


def band_edges(ds, bin_width=None):
    """The 28 edges of the 27 bands, and the text of their axis: in Hz
    from frequency_bnds of ds or from bin_width [Hz], else in FFT bins."""
    first = np.array(L.band_first_bins(), dtype=np.float64)
    width = np.array(L.BAND_WIDTH, dtype=np.float64)
    bins = np.append(first, first[-1] + width[-1])
    if bin_width is not None:
        return bins * float(bin_width), "frequency [Hz]"
    if "frequency_bnds" in ds:
        f = ds["frequency_bnds"]
        # Datasets joined with xr.concat repeat it for every time.
        others = [d for d in f.dims if d not in ("band", "nv")]
        if others:
            a = np.asarray(f.transpose(*others, "band", "nv").values,
                           dtype=np.float64).reshape(-1, L.BANDS, 2)
            if not (a == a[0]).all():
                raise ValueError("frequency_bnds differs between the "
                                 "datasets joined: give bin_width")
            f = a[0]
        else:
            f = np.asarray(f.transpose("band", "nv").values,
                           dtype=np.float64)
        return np.append(f[:, 0], f[-1, 1]), "frequency [Hz]"
    return bins, "FFT bin (from 0)"


def _columns(start, end, values, mask):
    """The cells in time order with an empty (masked) column wherever one
    ends before the next starts: (time edges [ms], masked values)."""
    order = np.argsort(start, kind="stable")
    t0, t1 = start[order].astype(np.float64), end[order].astype(np.float64)
    v, m = values[order], mask[order]
    t1[:-1] = np.minimum(t1[:-1], t0[1:])  # cells never overlap
    t1 = np.maximum(t1, t0)
    gap = t0[1:] > t1[:-1]
    before = np.concatenate(([0], np.cumsum(gap)))  # gaps before each cell
    column = np.arange(len(t0)) + before
    count = len(t0) + int(before[-1])
    edges = np.empty(count + 1)
    edges[column] = t0
    edges[column + 1] = t1
    data = np.ma.masked_all((count, values.shape[1]))
    data[column] = np.ma.masked_array(v, m)
    return edges, data


def _aggregated(start, end, values, mask, columns, how):
    """The cells gathered into columns of equal time from the first start
    to the last end: each column the mean (how "mean") or the maximum
    ("max") of the unmasked values of every cell that overlaps it, masked
    where none does. Returns (column edges [ms], masked values)."""
    lo, hi = float(start.min()), float(end.max())
    width = (hi - lo) / columns
    first = np.clip(np.floor((start - lo) / width).astype(np.int64), 0,
                    columns - 1)
    last = np.ceil((end - lo) / width).astype(np.int64) - 1
    last = np.clip(last, first, columns - 1)
    reps = last - first + 1  # columns each cell overlaps
    cell = np.repeat(np.arange(len(start)), reps)
    offset = np.arange(len(cell)) - np.repeat(np.cumsum(reps) - reps, reps)
    column = first[cell] + offset
    ok = ~mask[cell]
    count = np.zeros((columns, values.shape[1]))
    np.add.at(count, column, ok)
    if how == "max":
        out = np.full((columns, values.shape[1]), -np.inf)
        np.maximum.at(out, column, np.where(ok, values[cell], -np.inf))
    else:
        out = np.zeros((columns, values.shape[1]))
        np.add.at(out, column, np.where(ok, values[cell], 0.0))
        with np.errstate(invalid="ignore", divide="ignore"):
            out /= count
    edges = lo + width * np.arange(columns + 1)
    return edges, np.ma.masked_array(out, count == 0)


def _band_array(ds, name):
    """A (time, band) variable as doubles, NaN where not finite or the
    fill value (stored or decoded)."""
    da = ds[name].transpose("time", "band")
    values = np.asarray(da.values).astype(np.float64)
    fill = da.attrs.get("_FillValue", da.encoding.get("_FillValue"))
    bad = ~np.isfinite(values)
    if fill is not None:
        bad |= values == fill
    values[bad] = np.nan
    return values


def _is_waves(ds, variable):
    """Whether variable of ds is a polarization parameter of a
    polarization dataset, drawn by quorl-plot's column rule."""
    return (variable in WAVES_VARIABLES and "n_entries" in ds and
            "trace" in ds and all(name in ds for name in STOKES))


def _taken(ds, min_entries):
    """(taken, n_entries, trace, Stokes (4, time, band)) of a polarization
    dataset: taken where a band of a bin averaged at least min_entries
    band matrices and its trace and Stokes parameters are defined."""
    n = np.asarray(ds["n_entries"].transpose("time", "band").values)
    n = n.astype(np.float64)
    trace = _band_array(ds, "trace")
    stokes = np.stack([_band_array(ds, name) for name in STOKES])
    taken = (n >= max(min_entries, 1)) & np.isfinite(trace) & \
        np.isfinite(stokes).all(axis=0)
    return taken, n, trace, stokes


def _waves_columns(ds, variable, cell, column, columns, how, min_entries,
                   min_dop):
    """The values of variable of a polarization dataset in columns of
    pixels: cell[k] (index of a bin, in time order) falls into
    column[k]. Returns the masked (columns, band) values by quorl-plot's
    rule (module text)."""
    taken, n, trace, stokes = _taken(ds, min_entries)
    shape = (columns, L.BANDS)
    ok = taken[cell]
    entries = np.zeros(shape)
    np.add.at(entries, column, np.where(ok, n[cell], 0.0))
    none = entries == 0

    def best_of(score):
        """Index of the bin of the largest score of each column and band
        (the earliest of equal ones), -1 where none has a score."""
        s = np.where(ok & np.isfinite(score[cell]), score[cell], -np.inf)
        top = np.full(shape, -np.inf)
        np.maximum.at(top, column, s)
        at = np.full(shape, np.iinfo(np.int64).max)
        rows = np.broadcast_to(cell[:, None], s.shape)
        hit = np.isfinite(s) & (s == top[column])
        np.minimum.at(at, column, np.where(hit, rows, at.max()))
        return np.where(np.isfinite(top), at, -1)

    def of_bin(values, best):
        out = np.full(shape, np.nan)
        found = best >= 0
        out[found] = values[best[found], np.nonzero(found)[1]]
        return out

    dop = _spin_dop(ds, stokes)
    if how == "max":
        if variable == "trace":
            top = np.full(shape, -np.inf)
            np.maximum.at(top, column, np.where(ok, trace[cell], -np.inf))
            out = np.where(none, np.nan, top)
        else:
            best = best_of(dop)
            out = of_bin(_band_array(ds, variable), best)
            column_dop = of_bin(dop, best)
    else:
        with np.errstate(invalid="ignore", divide="ignore"):
            sums = np.zeros((4,) + shape)
            for k in range(4):
                np.add.at(sums[k], column,
                          np.where(ok, n[cell] * stokes[k][cell], 0.0))
            mean_stokes = sums / entries
            spin = P.spin_plane(*mean_stokes)
            spin = [np.where(v == P.WAVE_FILL, np.nan, v) for v in spin]
            column_dop = spin[0]
            if variable == "trace":
                total = np.zeros(shape)
                np.add.at(total, column, np.where(ok, n[cell] * trace[cell],
                                                  0.0))
                out = total / entries
            elif variable in STOKES:
                out = mean_stokes[STOKES.index(variable)]
            elif variable in SPIN_PLANE:
                out = spin[SPIN_PLANE.index(variable)]
            else:
                values = _band_array(ds, variable)
                weight = n * trace
                if variable in NORMAL:
                    out = of_bin(values, best_of(weight))
                else:
                    use = ok & np.isfinite(values[cell])
                    w = np.where(use, weight[cell], 0.0)
                    total = np.zeros(shape)
                    weights = np.zeros(shape)
                    np.add.at(total, column,
                              np.where(use, w * values[cell], 0.0))
                    np.add.at(weights, column, w)
                    out = np.where(weights > 0, total / weights, np.nan)
    out = np.where(none, np.nan, out)
    if variable == "ellipticity_spin_plane":
        out = np.where(column_dop >= min_dop, out, np.nan)
    return np.ma.masked_invalid(out)


def _waves_cells(ds, variable, min_entries, min_dop):
    """The values of variable of a polarization dataset bin by bin, by
    the rule of a column of one bin: NaN where the band is not taken and,
    for ellipticity_spin_plane, where the bin's dop_spin_plane is below
    min_dop."""
    taken, _, _, stokes = _taken(ds, min_entries)
    values = np.where(taken, _band_array(ds, variable), np.nan)
    if variable == "ellipticity_spin_plane":
        dop = _spin_dop(ds, stokes)
        values = np.where(dop >= min_dop, values, np.nan)
    return values


def _spin_dop(ds, stokes):
    """dop_spin_plane of every bin, NaN where undefined: the dataset's, or
    from its Stokes parameters."""
    if "dop_spin_plane" in ds:
        return _band_array(ds, "dop_spin_plane")
    dop = P.spin_plane(*stokes)[0]
    return np.where(dop == P.WAVE_FILL, np.nan, dop)


def _pixel_columns(start, end, centre, columns):
    """For bins [start, end) with centres, on columns of equal time from
    the first start to the last end: the bin and the column of each
    (bin, column) pair, bins in time order. A bin covers the columns
    whose middles it holds, a bin narrower than that the one column of
    its centre. Returns (cells, columns, edges [ms])."""
    lo, hi = float(start.min()), float(end.max())
    width = (hi - lo) / columns
    first = np.ceil((start - lo) / width - 0.5).astype(np.int64)
    last = np.ceil((end - lo) / width - 0.5).astype(np.int64) - 1
    own = np.clip(np.floor((centre - lo) / width).astype(np.int64), 0,
                  columns - 1)
    narrow = last < first
    first = np.where(narrow, own, np.clip(first, 0, columns - 1))
    last = np.where(narrow, own, np.clip(last, first, columns - 1))
    order = np.argsort(start, kind="stable")
    first, last = first[order], last[order]
    reps = last - first + 1
    cell = np.repeat(order, reps)
    offset = np.arange(len(cell)) - np.repeat(np.cumsum(reps) - reps, reps)
    column = np.repeat(first, reps) + offset
    return cell, column, lo + width * np.arange(columns + 1)


def spectrogram(ds, variable, ax=None, log=None, vmin=None, vmax=None,
                cmap="viridis", bin_width=None, max_gap=None,
                aggregate="mean", colorbar=True,
                min_entries=P.MIN_ENTRIES_DEFAULT, min_dop=MIN_DOP_DEFAULT):
    """Draws the band variable (time, band) of ds (from open_product or
    waves, decoded or not) on the axes ax (None: a new figure's), on the
    bands' true edges, with a dated time axis (UTC), grey where there is
    no data. A complex variable is drawn as its magnitude. log: a log
    colour scale (None: for powers, POWER_VARIABLES and complex cross
    spectra); vmin, vmax: the colour range (None: that of the values);
    bin_width [Hz]: the vertical axis in Hz for a dataset without
    frequency_bnds; max_gap [s]: entries further apart than this leave a
    gap (None: twice their median spacing; an averaged dataset's bins
    have their bounds). aggregate: with more cells in time than the axes
    have pixel columns, each column shows the "mean" or the "max" of the
    values of every cell that overlaps it, so that every entry counts
    (None: every cell drawn, and a pixel shows one of those that fall in
    it). A polarization variable of a polarization dataset (quorl.waves
    or a quorl-waves file) is drawn by quorl-plot's rule (module text),
    its bands taken where they averaged at least min_entries band
    matrices, its ellipticity_spin_plane where the dop_spin_plane of the
    column reaches min_dop. Returns the matplotlib QuadMesh."""
    if aggregate not in ("mean", "max", None):
        raise ValueError("aggregate needs \"mean\", \"max\" or None, not "
                         f"{aggregate!r}")
    da = ds[variable]
    if set(da.dims) != {"time", "band"}:
        raise ValueError(f"{variable} needs the dimensions (time, band), not "
                         f"{da.dims}")
    if da.sizes["time"] == 0:
        raise ValueError(f"{variable} has no time to draw")
    da = da.transpose("time", "band")
    values = np.asarray(da.values)
    is_complex = np.iscomplexobj(values)
    if is_complex:
        values = np.abs(values)
    values = values.astype(np.float64)
    if log is None:
        log = is_complex or variable in POWER_VARIABLES
    mask = ~np.isfinite(values)
    # Stored, the fill value is an attribute; decoded, it is NaN already.
    fill = da.attrs.get("_FillValue", da.encoding.get("_FillValue"))
    if fill is not None:
        mask |= values == fill
    if log:
        mask |= values <= 0.0
    start, end = _time_cells(
        ds, None if max_gap is None else float(max_gap) * 1000.0)
    waves = _is_waves(ds, variable)
    if waves:
        values = _waves_cells(ds, variable, min_entries, min_dop)
        mask |= ~np.isfinite(values)
    if ax is None:
        import matplotlib.pyplot as plt
        _, ax = plt.subplots()
    if colorbar:  # its room first, so that the axes keep their width
        colorbar_axes, _ = matplotlib.colorbar.make_axes(ax)
    columns = int(ax.get_window_extent().width)
    if aggregate and columns > 0 and len(start) > columns and \
            end.max() > start.min():
        if waves:
            centre = _times_ms(ds["time"]).astype(np.float64)
            cell, column, edges_ms = _pixel_columns(
                start.astype(np.float64), end.astype(np.float64), centre,
                columns)
            data = _waves_columns(ds, variable, cell, column, columns,
                                  aggregate, min_entries, min_dop)
            if log:
                data = np.ma.masked_where(data <= 0.0, data)
        else:
            edges_ms, data = _aggregated(start, end, values, mask, columns,
                                         aggregate)
    else:
        edges_ms, data = _columns(start, end, values, mask)
    shown = data.compressed()
    if vmin is None:
        vmin = float(shown.min()) if shown.size else (1.0 if log else 0.0)
    if vmax is None:
        vmax = float(shown.max()) if shown.size else vmin * 10.0
    x = mdates.date2num(edges_ms.astype("datetime64[ms]"))
    y, y_label = band_edges(ds, bin_width)
    colours = matplotlib.colormaps[cmap] if isinstance(cmap, str) else cmap
    colours = colours.with_extremes(bad=GREY)
    norm = (mcolors.LogNorm(vmin=vmin, vmax=vmax) if log else
            mcolors.Normalize(vmin=vmin, vmax=vmax))
    ax.set_facecolor(GREY)
    # Above the axes' frame (zorder 2.5), which would cover the first and
    # the last pixel column.
    mesh = ax.pcolormesh(x, y, data.T, cmap=colours, norm=norm,
                         shading="flat", antialiased=False, zorder=3)
    ax.set_xlim(x[0], x[-1])
    ax.set_ylim(y[0], y[-1])
    locator = mdates.AutoDateLocator()
    ax.xaxis.set_major_locator(locator)
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    ax.set_xlabel("time (UTC)")
    ax.set_ylabel(y_label)
    ax.set_title(variable + (" (magnitude)" if is_complex else ""))
    if colorbar:
        units = da.attrs.get("units")
        label = variable if units in (None, "1") else f"{variable} [{units}]"
        ax.figure.colorbar(mesh, cax=colorbar_axes, label=label)
    return mesh
