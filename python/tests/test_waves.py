"""quorl.waves against quorl-waves' netCDF file of the same entries.

The grouping (times, bounds, n_entries), the means and the parameters that
do not come from the singular value decomposition are the same arithmetic
in both, so they must be the same doubles, bit for bit.
orientation_spin_plane goes through atan2, whose numpy and C library
implementations may differ in the last place of the angle. planarity,
ellipticity, normal_theta and normal_phi come from numpy's SVD (LAPACK)
here and from Eigen's JacobiSVD there: both are backward stable, so each
singular value is exact to a few units of rounding of the largest, w1,
and the normal to a few of w1 / (w2 - w3) radians; the tolerances below
follow from that, with a margin of about five over the worst seen on a
simulated day (83,845 entries, --average 16 and 0).
"""

import os
import re

import numpy as np
import pytest
import xarray as xr

import quorl
from quorl import polarization as P
from helpers import run, tool, write_entries
from test_open_product import damaged_values

EPS = np.finfo(np.float64).eps

EXACT = ("trace", "stokes_i", "stokes_q", "stokes_u", "stokes_v",
         "dop_spin_plane", "ellipticity_spin_plane", "dop_3d")
ATAN2_DEGREES = 1e-12  # a few last places of atan2 (1.3e-14 deg each)
SINGULAR_VALUE = 64 * EPS  # error of a singular value / w1 (12 EPS seen)
NORMAL = 256 * EPS  # error of the normal [rad] x (w2 - w3) / w1 (49 seen)

# What quorl.waves names otherwise, as its own maker (program and call);
# and what it holds that this build's quorl-waves may not write yet.
PRODUCER = ("program", "command_line", "history", "date_created")
NEWER = ("history", "date_created", "time_coverage_start",
         "time_coverage_end", "min_entries")


def quorl_waves(paths, out, options=()):
    run([tool("QUORL_WAVES_BINARY")] + list(options) + list(paths) +
        ["-o", str(out)])
    return xr.open_dataset(out, decode_cf=False)


def waves_help():
    return run([tool("QUORL_WAVES_BINARY"), "--help"]).stdout


def assert_close_to_quorl_waves(ours, theirs):
    """ours (stored form) holds the variables and attributes of theirs,
    the values within the tolerances above."""
    assert list(ours.variables) == list(theirs.variables)
    assert dict(ours.sizes) == dict(theirs.sizes)
    fill = P.WAVE_FILL
    for name, b in theirs.variables.items():
        a = ours[name]
        assert a.dims == b.dims and a.dtype == b.dtype, name
        assert a.attrs == b.attrs, name
        if name in EXACT or a.dtype.kind != "f":
            assert a.values.tobytes() == b.values.tobytes(), name
            continue
        # The same bands are undefined in both.
        assert np.array_equal(a.values == fill, b.values == fill), name
    oriented = theirs.orientation_spin_plane.values != fill
    assert np.all(np.abs(ours.orientation_spin_plane.values -
                         theirs.orientation_spin_plane.values)[oriented]
                  <= ATAN2_DEGREES)
    defined = theirs.planarity.values != fill
    # w3 / w1 = (1 - planarity)^2, |ellipticity| = w2 / w1.
    r3 = (1.0 - theirs.planarity.values[defined])**2
    r2 = np.abs(theirs.ellipticity.values[defined])
    dpl = np.abs(ours.planarity.values - theirs.planarity.values)[defined]
    # d sqrt(r3) = d r3 / (2 sqrt(r3)), and never more than sqrt(d r3).
    with np.errstate(divide="ignore"):
        slope = np.minimum(SINGULAR_VALUE / np.sqrt(r3),
                           np.sqrt(SINGULAR_VALUE))
    assert np.all(dpl <= slope + SINGULAR_VALUE)
    e_ours, e_theirs = (np.abs(d.ellipticity.values[defined])
                        for d in (ours, theirs))
    assert np.all(np.abs(e_ours - e_theirs) <= SINGULAR_VALUE)
    # The normal, where the matrix defines it better than a radian.
    bound = NORMAL / np.maximum(r2 - r3, 1e-300)
    settled = bound < 1.0
    theta = [np.radians(d.normal_theta.values[defined]) for d in (ours,
                                                                   theirs)]
    phi = [np.radians(d.normal_phi.values[defined]) for d in (ours, theirs)]
    n = [np.stack((np.cos(t), np.sin(t) * np.cos(p), np.sin(t) * np.sin(p)),
                  axis=-1) for t, p in zip(theta, phi)]
    apart = np.linalg.norm(np.cross(n[0], n[1]), axis=-1)  # sin of angle
    assert np.all(apart[settled] <= bound[settled])
    assert np.all(np.abs(theta[0] - theta[1])[settled] <= bound[settled])
    # Its azimuth, where the sign of n1 >= 0 is settled too and the normal
    # is not along component 1.
    sign_settled = settled & (np.cos(theta[1]) > bound) & (
        np.sin(theta[1]) > bound)
    dphi = np.abs((phi[0] - phi[1] + np.pi) % (2 * np.pi) - np.pi)
    assert np.all(dphi[sign_settled] <=
                  (bound / np.sin(theta[1]))[sign_settled])
    # The sense of rotation, where the normal and the ellipticity are.
    sense = sign_settled & (e_theirs > SINGULAR_VALUE)
    assert np.array_equal(np.sign(ours.ellipticity.values[defined])[sense],
                          np.sign(theirs.ellipticity.values[defined])[sense])
    for key, value in theirs.attrs.items():
        assert key in ours.attrs, key
        if key not in PRODUCER:
            assert np.array_equal(ours.attrs[key], value), key
            assert type(ours.attrs[key]) is type(value), key
    assert set(ours.attrs) - set(theirs.attrs) <= set(NEWER)


# Days of the fixture: which, and the options of both.
RUNS = (
    ((0,), 16, None),
    ((0, 1, 2), 16, None),  # three days, with a calibration and a spike
    ((1,), 0, None),  # every entry alone
    ((2,), 2.5, None),  # bins shorter than an entry's span
    ((1,), 0.001, None),  # bin centres on half milliseconds
    ((0, 2), 1e8, None),  # one bin
    ((0,), 16, 2),
)


@pytest.mark.parametrize("which, average, frame", RUNS, ids=str)
def test_waves_of_days_are_those_of_quorl_waves(days, tmp_path, which,
                                                average, frame):
    paths = [days[n] for n in which]
    options = ["--average", repr(average)]
    if frame is not None:
        options += ["--frame", str(frame)]
    theirs = quorl_waves(paths, tmp_path / "waves.nc", options)
    for complex_spectra in (False, True):
        ds = quorl.open_product(paths, complex=complex_spectra)
        ours = quorl.waves(ds, average=average, frame=frame, decode=False)
        assert_close_to_quorl_waves(ours, theirs)
    assert ours.sizes["time"] > 0 and (ours.n_entries > 0).any()


def test_frames_damaged_values_and_time_order(mixed, tmp_path):
    # Entries of every frame code, non-finite values in some band records
    # (left out of their band), and entries moved back in time.
    entries = damaged_values(mixed.copy())
    # s23_re of band 3 -0.0 in every frame's layout: a sum that starts
    # from 0.0 is +0.0, which decides the sign of atan2(U, Q) for Q < 0.
    entries["bands"][:, 3, [3, 5]] = -0.0
    words = entries["words"]
    for e in (41, 42, 90, 201, 202):
        words[e, 7:14] = words[e - 30, 7:14]
    words[[5, 60], 7:14] = 0  # no time
    path = write_entries(tmp_path / "mixed.bin", entries)
    out = tmp_path / "waves.nc"
    for frame in (1, 2):
        result = run([tool("QUORL_WAVES_BINARY"), "--frame", str(frame),
                      path, "-o", str(out)])
        theirs = xr.open_dataset(out, decode_cf=False)
        with pytest.warns(quorl.NoTimeWarning):
            ds = quorl.open_product(path)
        with pytest.warns(quorl.LeftOutWarning) as seen:
            ours = quorl.waves(ds, frame=frame, decode=False)
        assert_close_to_quorl_waves(ours, theirs)
        # quorl-waves' counts, as its notes give them.
        count = lambda pattern: int(re.search(pattern, result.stderr)[1])
        # quorl-waves counts those without a spin phase apart.
        spinning = (count(r"(\d+) in a spinning frame") +
                    count(r"(\d+) in the spinning frame without a spin"))
        other = count(r"(\d+) in frame [12]")
        late = count(r"(\d+) entries out of time order")
        texts = " ".join(str(w.message) for w in seen)
        # Entries without a time never reach the dataset.
        assert (f"{spinning + other} entries left out: {spinning} in a "
                f"spinning frame (codes 0, 3), {other} in frame {3 - frame}"
                in texts)
        assert late > 0 and other > 0 and spinning > 0
        assert f"{late} entries out of time order left out" in texts
        assert ours.n_entries.values.min() < ours.n_entries.values.max()


def test_decoded_as_xarray_decodes_the_file(days, tmp_path):
    # Band 5 of the first bins without a finite record: fill values.
    entries = quorl.read_entries(days[1]).copy()
    entries["bands"][:40, 5, 0] = np.nan
    path = write_entries(tmp_path / "holes.bin", entries)
    out = tmp_path / "waves.nc"
    run([tool("QUORL_WAVES_BINARY"), path, "-o", str(out)])
    theirs = xr.open_dataset(out)
    ours = quorl.waves(quorl.open_product(path))
    assert ours.time.dtype == theirs.time.dtype
    assert np.array_equal(ours.time_bnds.values, theirs.time_bnds.values)
    for name in EXACT + ("n_entries",):
        assert np.array_equal(ours[name].values, theirs[name].values,
                              equal_nan=True), name
        assert ours[name].encoding.get("_FillValue") == \
            theirs[name].encoding.get("_FillValue"), name
    assert np.isnan(ours.dop_3d.values).any()  # fill values as NaN
    # Times opened undecoded give the same.
    raw = quorl.open_product(path, decode_times=False)
    assert quorl.waves(raw).time.values.tobytes() == \
        ours.time.values.tobytes()


@pytest.mark.parametrize("minimum", [3, 7, 16])
def test_bands_from_fewer_entries_than_the_minimum_are_fill(days, minimum):
    ds = quorl.open_product(days[0])
    free = quorl.waves(ds, min_entries=1, decode=False)
    kept = quorl.waves(ds, min_entries=minimum, decode=False)
    few = free.n_entries.values < minimum
    assert few.any() and not few.all()
    assert np.array_equal(kept.n_entries.values, free.n_entries.values)
    for name in P.PARAMETER_NAMES:
        assert np.all(kept[name].values[few] == P.WAVE_FILL), name
        assert np.array_equal(kept[name].values[~few],
                              free[name].values[~few]), name
    assert kept.attrs["min_entries"] == minimum
    assert quorl.waves(ds, min_entries=0, decode=False).equals(free)


def min_entries_help_default():
    """quorl-waves' default --min-entries from its --help, or a skip when
    it has no such option or names no default."""
    text = waves_help()
    if "--min-entries" not in text:
        pytest.skip("this build's quorl-waves has no --min-entries")
    found = re.search(r"--min-entries\b[^(]*\(default\s+(\d+)", text)
    if not found:
        pytest.skip("quorl-waves --help names no default of --min-entries")
    return int(found.group(1))


def test_minimum_default_is_that_of_quorl_waves():
    assert quorl.MIN_ENTRIES_DEFAULT == min_entries_help_default()


@pytest.mark.parametrize("minimum", [1, 5, 16])
def test_minimum_as_quorl_waves_applies_it(days, tmp_path, minimum):
    if "--min-entries" not in waves_help():
        pytest.skip("this build's quorl-waves has no --min-entries")
    theirs = quorl_waves(days, tmp_path / "waves.nc",
                         ["--min-entries", str(minimum)])
    ours = quorl.waves(quorl.open_product(days), min_entries=minimum,
                       decode=False)
    assert_close_to_quorl_waves(ours, theirs)


# Arguments refused, and quorl-waves' refused options of the same values
# (None: no command line holds the value).
BAD_ARGUMENTS = (
    ({"average": -1}, ["--average", "-1"]),
    ({"average": 0.0005}, ["--average", "0.0005"]),
    ({"average": 1.5e8}, ["--average", "1.5e8"]),
    ({"average": float("nan")}, ["--average", "nan"]),
    ({"average": "16"}, None),
    ({"average": True}, None),
    ({"frame": 0}, ["--frame", "0"]),
    ({"frame": 3}, ["--frame", "3"]),
    ({"min_entries": -1}, None),
    ({"min_entries": 2.5}, None),
)


@pytest.mark.parametrize("arguments, refused", BAD_ARGUMENTS, ids=str)
def test_bad_arguments_are_refused(days, tmp_path, arguments, refused):
    ds = quorl.open_product(days[0])
    with pytest.raises(ValueError, match=next(iter(arguments))):
        quorl.waves(ds, **arguments)
    if refused is not None:
        out = tmp_path / "never.nc"
        result = run([tool("QUORL_WAVES_BINARY")] + refused +
                     [days[0], "-o", str(out)], check=False)
        assert result.returncode == 2, result.stderr
        assert not out.exists()


def test_nothing_to_analyse(days, tmp_path):
    # The entries of a day in the spinning frame only.
    entries = quorl.read_entries(days[0])[:30].copy()
    entries["words"][:, 19] = 0
    path = write_entries(tmp_path / "spinning.bin", entries)
    with pytest.warns(quorl.LeftOutWarning, match="30 entries left out"):
        with pytest.raises(ValueError, match="no entry to analyse"):
            quorl.waves(quorl.open_product(path))
    result = run([tool("QUORL_WAVES_BINARY"), path, "-o",
                  str(tmp_path / "never.nc")], check=False)
    assert result.returncode == 1
    assert "no entry to analyse" in result.stderr
    assert not os.path.exists(tmp_path / "never.nc")


def test_degrees_of_polarization_stay_within_zero_and_one(days, tmp_path):
    # A single entry's matrix is fully polarized: rounding passes 1 in
    # about half of its bands unless the analysis clamps, as quorl-waves
    # does.
    theirs = quorl_waves([days[1]], tmp_path / "w.nc",
                         ["--average", "0", "--min-entries", "1"])
    ours = quorl.waves(quorl.open_product(days[1]), average=0,
                       min_entries=1, decode=False)
    for name in ("dop_spin_plane", "dop_3d"):
        for ds in (ours, theirs):
            v = ds[name].values
            v = v[v != quorl.polarization.WAVE_FILL]
            assert v.size > 1000 and (v >= 0).all() and (v <= 1).all(), name
        ones = theirs[name].values == 1.0
        assert ones.sum() > 100, name
        assert np.array_equal(ours[name].values[ones],
                              theirs[name].values[ones]), name
