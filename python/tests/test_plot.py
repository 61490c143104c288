"""quorl.plot.spectrogram rendered to PNG (Agg): the pixels on either side
of the true band edges have the colours of the bands' values, a wave that
quorl-sim puts in one band shows in that band only, and a gap in time and
fill values are grey."""

import os

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.image as mimage  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402

import quorl  # noqa: E402
import quorl.plot  # noqa: E402
from conftest import simulate  # noqa: E402
from helpers import run, tool, write_entries  # noqa: E402

WAVE_BAND = 25  # 27 bins wide, between bands of 22 and 32 bins
GAP = (80.0, 160.0)  # entries left out [s after the first]
BIN_WIDTH = 7.8125  # [Hz]


@pytest.fixture(scope="module")
def wave_with_gap(tmp_path_factory):
    """A short simulated run (-t 1) with a right-handed wave in band 25
    only and one entry of 10^4 times the power in band 2 (24 s after the
    first), its entries between 80 and 160 s after the first left out."""
    directory = str(tmp_path_factory.mktemp("plot"))
    options = simulate(directory, "wave", "2001-03-01T10:00:00", 5,
                       ["--wave", f"{WAVE_BAND}:{WAVE_BAND}:1e-4:right",
                        "--fault", "power-spike"])
    path = os.path.join(directory, "wave.bin")
    run([tool("QUORL_BINARY")] + options + ["-t", "1", "-o", path])
    entries = quorl.read_entries(path)
    t = quorl.open_product(path, decode_times=False).time.values
    s = (t - t[0]) / 1000.0
    kept = (s < GAP[0]) | (s >= GAP[1])
    return write_entries(os.path.join(directory, "gap.bin"), entries[kept])


def render(tmp_path, ds, variable, figsize=(8, 8), **options):
    """Draws and writes the PNG; returns (mesh, pixels (rows, columns,
    RGBA) read back from the PNG, pixel of data coordinates)."""
    fig, ax = plt.subplots(figsize=figsize, dpi=100)
    mesh = quorl.plot.spectrogram(ds, variable, ax=ax, **options)
    png = tmp_path / f"{variable}.png"
    fig.savefig(png, dpi=fig.dpi)
    fig.canvas.draw()
    pixels = mimage.imread(png)
    height = pixels.shape[0]

    def at(t_ms, y):
        x = mdates.date2num(np.datetime64(int(t_ms), "ms"))
        px, py = ax.transData.transform((x, y))
        return pixels[int(height - py), int(px)]

    plt.close(fig)
    return mesh, pixels, at


def grey(pixel):
    """Whether a pixel read from the PNG (8 bits a channel) is the grey of
    no data."""
    return np.abs(pixel - np.array(quorl.plot.GREY)).max() <= 0.5 / 255


def colour(mesh, value):
    return np.array(mesh.cmap(mesh.norm(value)))


def times_ms(ds):
    return ds.time.values.astype("datetime64[ms]").astype(np.int64)


# Vertical axes: dataset options, spectrogram options, units per bin.
AXES = (({}, {}, 1.0),
        ({"bin_width": BIN_WIDTH}, {}, BIN_WIDTH),
        ({}, {"bin_width": BIN_WIDTH}, BIN_WIDTH))


@pytest.mark.parametrize("opening, drawing, unit", AXES, ids=str)
def test_band_edges_wave_and_gap(wave_with_gap, tmp_path, opening, drawing,
                                 unit):
    ds = quorl.open_product(wave_with_gap, **opening)
    mesh, pixels, at = render(tmp_path, ds, "p22", **drawing)
    assert isinstance(mesh.norm, matplotlib.colors.LogNorm)
    first = np.array(quorl.layout.band_first_bins() + (199,))
    assert mesh.axes.get_ylim() == (0.0, 199 * unit)
    t = times_ms(ds)
    p22 = ds.p22.values
    for i in (3, len(t) // 2, len(t) - 4):
        middle = (t[i] + t[i + 1]) / 2
        for b in range(1, 27):
            # 0.6 bins inside the band and 0.6 bins below it, in the band
            # below: a guessed edge, halfway between middles, is 0.5 to
            # 2.5 bins off for bands 10-26.
            for y, band in ((first[b] + 0.6, b), (first[b] - 0.6, b - 1)):
                got = at(middle, y * unit)
                want = colour(mesh, p22[i, band])
                assert np.abs(got - want).max() <= 1.5 / 255, (i, b, y)
        # The wave's band stands out of its neighbours.
        bright = colour(mesh, p22[i, WAVE_BAND])
        for band in (WAVE_BAND - 1, WAVE_BAND + 1):
            assert np.abs(bright - colour(mesh, p22[i, band])).max() > 0.3
    # Grey in the gap, in every band; not grey just before or after it.
    before = np.flatnonzero(np.diff(t) > 10000)[0]
    for y in (first[:-1] + first[1:]) / 2:
        assert grey(at((t[before] + t[before + 1]) / 2, y * unit))
        for i in (before - 1, before + 1):
            middle = (t[i] + t[i + 1]) / 2
            assert not grey(at(middle, y * unit))


def test_averaged_bins_fill_values_and_dated_axis(wave_with_gap, tmp_path):
    ds = quorl.open_product(wave_with_gap)
    waves = quorl.waves(ds, min_entries=16)
    mesh, pixels, at = render(tmp_path, waves, "dop_3d")
    assert not isinstance(mesh.norm, matplotlib.colors.LogNorm)
    bounds = waves.time_bnds.values.astype("datetime64[ms]").astype(np.int64)
    fill = np.isnan(waves.dop_3d.values)
    assert fill.any() and not fill.all()
    first = np.array(quorl.layout.band_first_bins() + (199,))
    for i, (start, end) in enumerate(bounds):
        for b in (0, 12, WAVE_BAND, 26):
            got = at((start + end) / 2, (first[b] + first[b + 1]) / 2)
            if fill[i, b]:
                assert grey(got), (i, b)
            else:
                want = colour(mesh, waves.dop_3d.values[i, b])
                assert np.abs(got - want).max() <= 1.5 / 255, (i, b)
    # The time axis is dated and spans the bins' bounds.
    ax = mesh.axes
    assert isinstance(ax.xaxis.get_major_formatter(),
                      mdates.ConciseDateFormatter)
    lo, hi = (np.datetime64(mdates.num2date(x).replace(tzinfo=None), "ms")
              for x in ax.get_xlim())
    assert lo == np.datetime64(int(bounds[0, 0]), "ms")
    assert hi == np.datetime64(int(bounds[-1, 1]), "ms")


def test_stored_fill_values_and_complex_spectra(wave_with_gap, tmp_path):
    stored = quorl.waves(quorl.open_product(wave_with_gap), min_entries=16,
                         decode=False)
    decoded = quorl.waves(quorl.open_product(wave_with_gap), min_entries=16)
    _, stored_pixels, _ = render(tmp_path, stored, "dop_3d")
    _, decoded_pixels, _ = render(tmp_path, decoded, "dop_3d")
    assert np.array_equal(stored_pixels, decoded_pixels)
    # |s23| of complex spectra: the magnitude of the parts.
    ds = quorl.open_product(wave_with_gap, complex=True)
    mesh, _, at = render(tmp_path, ds, "s23")
    t = times_ms(ds)
    z = ds.s23.values[5, WAVE_BAND]
    y = quorl.layout.band_first_bins()[WAVE_BAND] + 13.5
    assert np.abs(at((t[5] + t[6]) / 2, y) - colour(mesh, abs(z))).max() \
        <= 1.5 / 255


@pytest.mark.parametrize("how", ["mean", "max"])
def test_every_entry_counts_in_a_narrow_picture(wave_with_gap, tmp_path,
                                                how):
    ds = quorl.open_product(wave_with_gap)
    t = times_ms(ds)
    p22 = ds.p22.values
    mesh, _, at = render(tmp_path, ds, "p22", figsize=(2, 4), aggregate=how)
    days = mesh.get_coordinates()[0, :, 0]
    edges = (days - days[0]) * 86400000.0 + t[0]  # [ms]
    columns = len(edges) - 1
    assert columns == int(mesh.axes.get_window_extent().width) < len(t)
    # An entry's cell runs to the next entry within twice their spacing
    # (1 s), else for its span (1 s).
    end = np.append(np.where(np.diff(t) <= 2000, t[1:], t[:-1] + 1000),
                    t[-1] + 1000)
    seen = {"grey": 0, "data": 0}
    for k in range(2, columns - 2):  # the axes' frame covers the ends
        near = lambda x: np.abs(x - edges[k]).min() < 1 or np.abs(
            x - edges[k + 1]).min() < 1
        if near(t) or near(end):
            continue  # a cell on a column's edge: either side is right
        inside = (t < edges[k + 1]) & (end > edges[k])
        middle = (edges[k] + edges[k + 1]) / 2
        for b in (2, 12, WAVE_BAND):
            got = at(middle, quorl.layout.band_first_bins()[b] + 0.5)
            if not inside.any():
                assert grey(got), k
                seen["grey"] += 1
                continue
            want = p22[inside, b].max() if how == "max" else \
                p22[inside, b].mean()
            assert np.abs(got - colour(mesh, want)).max() <= 1.5 / 255, (k, b)
            seen["data"] += 1
    # The gap is a third of the time; almost every column was checked.
    assert seen["grey"] >= 3 * 0.25 * columns
    assert seen["data"] >= 3 * 0.5 * columns
    # The spike of one entry is in its column, whole with "max".
    spike = p22[:, 2].argmax()
    got = at((t[spike] + end[spike]) / 2, 2.5)
    if how == "max":
        assert np.abs(got - colour(mesh, p22[spike, 2])).max() <= 1.5 / 255


def test_what_cannot_be_drawn_is_refused(wave_with_gap):
    ds = quorl.open_product(wave_with_gap)
    with pytest.raises(ValueError, match="span needs the dimensions"):
        quorl.plot.spectrogram(ds, "span")
    with pytest.raises(ValueError, match="p11 has no time to draw"):
        quorl.plot.spectrogram(ds.isel(time=slice(0, 0)), "p11")
    with pytest.raises(ValueError, match="aggregate needs"):
        quorl.plot.spectrogram(ds, "p11", aggregate="median")


def spiked(ds, entry, band=12):
    """ds with p22 of one entry and band 10^4 times its value."""
    out = ds.copy(deep=True)
    out["p22"] = out["p22"].load().copy()
    out["p22"][entry, band] = out["p22"][entry, band] * 1e4
    return out


@pytest.mark.parametrize("figsize", [(2, 4), (8, 4)],
                         ids=["columns of many entries", "an entry a cell"])
def test_a_spike_in_the_first_or_last_entry_shows(wave_with_gap, tmp_path,
                                                  figsize):
    ds = quorl.open_product(wave_with_gap).load()
    p22 = ds.p22.values
    scale = {"vmin": float(p22.min()), "vmax": float(p22.max()) * 1e4}
    _, plain, _ = render(tmp_path, ds, "p22", figsize=figsize, **scale)
    for entry in (0, len(p22) - 1):
        mesh, pixels, at = render(tmp_path, spiked(ds, entry), "p22",
                                  figsize=figsize, **scale)
        changed = np.abs(pixels - plain).max(axis=2) > 0
        assert changed.any(), entry
        # Only in the band of the spike, at the picture's edge.
        # Only at the picture's edge of the entry, in its band.
        rows, cols = np.nonzero(changed)
        box = mesh.axes.get_window_extent()
        if entry == 0:
            assert cols.max() < box.x0 + box.width / 10, (cols, box)
        else:
            assert cols.min() > box.x1 - box.width / 10, (cols, box)
        lo, hi = quorl.layout.band_first_bins()[12:14]
        top, bottom = (pixels.shape[0] - mesh.axes.transData.transform(
            (0, y))[1] for y in (hi, lo))
        assert top - 1 <= rows.min() and rows.max() <= bottom + 1


def test_days_joined_with_concat_draw_as_one_opening(days, tmp_path):
    import xarray as xr
    joined = xr.concat([quorl.open_product(d, bin_width=BIN_WIDTH)
                        for d in days[:2]], dim="time")
    assert "time" in joined.frequency_bnds.dims
    one = quorl.open_product(days[:2], bin_width=BIN_WIDTH)
    for figsize in ((2, 4), (8, 4)):
        _, a, _ = render(tmp_path, joined, "p22", figsize=figsize)
        _, b, _ = render(tmp_path, one, "p22", figsize=figsize)
        assert np.array_equal(a, b)
    waves = xr.concat([quorl.waves(quorl.open_product(d), average=4)
                       for d in days[:2]], dim="time")
    render(tmp_path, waves, "dop_spin_plane", figsize=(2, 4))
    other = quorl.open_product(days[2], bin_width=2 * BIN_WIDTH)
    mixed = xr.concat([one, other], dim="time")
    with pytest.raises(ValueError, match="frequency_bnds differs"):
        render(tmp_path, mixed, "p22")


def polarization_bins(count, seed, burst=None, burst_entries=8, sign=1):
    """A polarization dataset of count bins of 1 s, 8 entries each, of
    noise in every band: I = 1 and Q, U, V normal of 0.25 (a bin's
    dop_spin_plane 0.4 on average, above 0.5 in one bin in four); with
    burst a bin index whose band 12 holds a wave 25 dB above the noise,
    dop 1 and ellipticity sign x 0.98 (of burst_entries entries)."""
    import xarray as xr
    rng = np.random.default_rng(seed)
    shape = (count, 27)
    i = np.ones(shape)
    q, u, v = rng.normal(0.0, 0.25, (3,) + shape)
    n = np.full(shape, 8, dtype=np.int32)
    if burst is not None:
        chi = np.arctan(0.98)
        power = 10 ** 2.5
        i[burst, 12], q[burst, 12] = power, power * np.cos(2 * chi)
        u[burst, 12], v[burst, 12] = 0.0, sign * power * np.sin(2 * chi)
        n[burst, 12] = burst_entries
    dop, ell, orient = quorl.polarization.spin_plane(i, q, u, v)
    t0 = np.datetime64("2001-03-01T00:00:00", "ms")
    start = t0 + np.arange(count) * np.timedelta64(1000, "ms")
    band = ("time", "band")
    return xr.Dataset({
        "time_bnds": (("time", "nv"), np.stack((start, start + 1000), 1)),
        "n_entries": (band, n), "trace": (band, i * 1.5),
        "stokes_i": (band, i), "stokes_q": (band, q), "stokes_u": (band, u),
        "stokes_v": (band, v), "dop_spin_plane": (band, dop),
        "ellipticity_spin_plane": (band, ell),
        "orientation_spin_plane": (band, orient)},
        coords={"time": start + 500})


def column_values(mesh):
    """The values drawn, (band, column), masked where grey."""
    return np.ma.masked_invalid(np.ma.asarray(mesh.get_array())).reshape(
        27, -1)


def test_noise_over_many_bins_stays_grey_in_ellipticity(tmp_path):
    ds = polarization_bins(3000, 11)
    assert (ds.dop_spin_plane.values >= 0.5).mean() > 0.2
    mesh, _, _ = render(tmp_path, ds, "ellipticity_spin_plane",
                        figsize=(3, 4))
    shown = column_values(mesh)
    columns = shown.shape[1]
    assert columns < 3000 / 10
    assert shown.count() == 0
    dop = column_values(render(tmp_path, ds, "dop_spin_plane",
                               figsize=(3, 4))[0])
    assert dop.count() == dop.size and dop.max() < 0.35


@pytest.mark.parametrize("sign", [1, -1])
@pytest.mark.parametrize("how", ["mean", "max"])
def test_a_burst_keeps_its_sign_over_many_bins(tmp_path, how, sign):
    ds = polarization_bins(3000, 12, burst=1500, sign=sign)
    mesh, _, _ = render(tmp_path, ds, "ellipticity_spin_plane",
                        figsize=(3, 4), aggregate=how)
    shown = column_values(mesh)
    edges = mdates.num2date(mesh.get_coordinates()[0, :, 0])
    t = np.datetime64(ds.time.values[1500], "ms")
    k = max(c for c in range(len(edges) - 1)
            if np.datetime64(edges[c].replace(tzinfo=None), "ms") <= t)
    if how == "max":
        assert shown[12, k] == ds.ellipticity_spin_plane.values[1500, 12]
    else:
        assert 0.9 < sign * shown[12, k] < 1
    assert shown[12].count() == (1 if how == "mean" else shown[12].count())
    # The trace of the column: under max the burst's, under mean the
    # mean of the entries of its bins (all of 8 entries).
    mid = (ds.time.values.astype("datetime64[ms]") -
           np.datetime64(edges[k].replace(tzinfo=None), "ms"))
    width = edges[k + 1] - edges[k]
    bins = int(((mid >= np.timedelta64(0)) &
                (mid < np.timedelta64(width))).sum())
    trace = column_values(render(tmp_path, ds, "trace", figsize=(3, 4),
                                 aggregate=how)[0])
    assert trace[12, k] == (1.5 * 10 ** 2.5 if how == "max" else
                            pytest.approx(1.5 * (10 ** 2.5 + bins - 1) / bins))


def test_a_band_of_too_few_entries_is_not_taken(tmp_path):
    ds = polarization_bins(3000, 12, burst=1500, burst_entries=3)
    for how in ("mean", "max"):
        trace = column_values(render(tmp_path, ds, "trace", figsize=(3, 4),
                                     aggregate=how)[0])
        assert trace[12].max() == 1.5
        ell = column_values(render(tmp_path, ds, "ellipticity_spin_plane",
                                   figsize=(3, 4), min_entries=2)[0])
        assert ell[12].count() == 1


def three_bins():
    """Three bins of one column, band 0 only of interest: n_entries 4, 8,
    4; trace 1, 2, 10; dop_spin_plane 0.6, 0.9, 0.9 (the last two equal);
    dop_3d 0.2, 0.4, 0.8; normal_theta 10, 20, 30."""
    import xarray as xr
    ds = polarization_bins(3, 1)
    n = np.array([4, 8, 4])
    trace = np.array([1.0, 2.0, 10.0])
    dop = np.array([0.6, 0.9, 0.9])
    values = {"n_entries": n, "trace": trace, "dop_spin_plane": dop,
              "ellipticity_spin_plane": np.array([0.1, -0.5, 0.7]),
              "dop_3d": np.array([0.2, 0.4, 0.8]),
              "normal_theta": np.array([10.0, 20.0, 30.0])}
    for name, v in values.items():
        column = np.repeat(v[:, None], 27, axis=1)
        ds[name] = xr.Variable(("time", "band"), column.astype(
            ds[name].dtype if name in ds else np.float64))
    return ds


# (variable, aggregate, value of the column in band 0)
COLUMN_RULE = (
    ("trace", "mean", (4 * 1 + 8 * 2 + 4 * 10) / 16),
    ("trace", "max", 10.0),
    ("dop_3d", "mean", (4 * 0.2 + 16 * 0.4 + 40 * 0.8) / 60),  # n x trace
    ("normal_theta", "mean", 30.0),   # the bin of the largest n x trace
    ("dop_3d", "max", 0.4),           # the earliest bin of the largest dop
    ("ellipticity_spin_plane", "max", -0.5),
    ("normal_theta", "max", 20.0),
)


@pytest.mark.parametrize("variable, how, want", COLUMN_RULE, ids=str)
def test_the_column_rule_of_three_bins(variable, how, want):
    ds = three_bins()
    cell = np.array([0, 1, 2])
    got = quorl.plot._waves_columns(ds, variable, cell, np.zeros(3, int), 1,
                                    how, 4, 0.5)
    assert got[0, 0] == pytest.approx(want, rel=1e-15)
