"""Fixtures: products of simulated days made by the build's quorl-sim and
quorl, and the build's quorl-export and quorl-dump to compare with.

The build passes the programs by environment: QUORL_BINARY,
QUORL_SIM_BINARY, QUORL_DUMP_BINARY, QUORL_EXPORT_BINARY (absent when
quorl-export is not built), and QUORL_PYTHON_SITE, where it installed the
package under test.
"""

import os

import numpy as np
import pytest

import quorl
from helpers import run, tool


def pytest_configure(config):
    site = os.environ.get("QUORL_PYTHON_SITE")
    if site:
        here = os.path.realpath(os.path.dirname(quorl.__file__))
        assert here.startswith(os.path.realpath(site)), (
            f"quorl imported from {here}, not from the build's {site}")


# Short simulated days: start, seed, extra quorl-sim options.
DAYS = (("2001-03-01T10:00:00", 1, ["--wave", "8:12:1e-4:right"]),
        ("2001-03-02T10:00:00", 2, ["--cal", "{dir}/day.cal"]),
        ("2001-03-03T10:00:00", 3, ["--fault", "power-spike"]))
DAY_SECONDS = 240


def simulate(directory, name, start, seed, extra):
    """Telemetry of one short day in directory: NAME.arx and NAME.schk,
    and NAME.cal when extra asks for one. Returns the quorl options that
    read it."""
    base = os.path.join(directory, name)
    extra = [x.replace("{dir}/day", base) for x in extra]
    run([tool("QUORL_SIM_BINARY"), "--start", start, "--duration",
         str(DAY_SECONDS), "--seed", str(seed), "--arx", base + ".arx",
         "--schk", base + ".schk"] + extra)
    options = ["-d", base + ".arx", "-p", base + ".schk"]
    if "--cal" in extra:
        options += ["-c", base + ".cal"]
    return options


@pytest.fixture(scope="session")
def days(tmp_path_factory):
    """Product files of three consecutive simulated days (quorl -t 2)."""
    directory = str(tmp_path_factory.mktemp("days"))
    paths = []
    for n, (start, seed, extra) in enumerate(DAYS):
        options = simulate(directory, f"day{n}", start, seed, extra)
        path = os.path.join(directory, f"day{n}.bin")
        run([tool("QUORL_BINARY")] + options + ["-t", "2", "-o", path])
        paths.append(path)
    return paths


@pytest.fixture(scope="session")
def mixed(tmp_path_factory):
    """One product whose entries mix the four frame codes: entry i comes
    from the run of the same day in frame i % 4 (-t 0, 1, 2, 3), the
    last of them from a run without sun pulses (no spin phase)."""
    directory = str(tmp_path_factory.mktemp("mixed"))
    options = simulate(directory, "day", DAYS[0][0], 7,
                       ["--cal", "{dir}/day.cal"])
    runs = []
    for frame in range(4):
        path = os.path.join(directory, f"t{frame}.bin")
        run([tool("QUORL_BINARY")] + options + ["-t", str(frame), "-o", path])
        runs.append(np.fromfile(path, dtype=quorl.ENTRY_DTYPE))
    path = os.path.join(directory, "nophase.bin")
    run([tool("QUORL_BINARY"), "-d", options[1], "-c", options[5], "-o",
         path])
    runs.append(np.fromfile(path, dtype=quorl.ENTRY_DTYPE))
    n = min(len(r) for r in runs)
    entries = np.empty(n, dtype=quorl.ENTRY_DTYPE)
    for i in range(n):
        entries[i] = runs[i % 4][i] if i % 17 else runs[4][i]
    return entries
