"""Time and memory of opening product files with the Python package quorl.

Usage: python3 python_open.py FILE...   (the package on PYTHONPATH)

Each figure comes from a fresh interpreter that has imported quorl and
xarray: the best of three wall times of quorl.open_product(FILES) and of
xarray.open_mfdataset(FILES, engine="quorl"); the resident memory added
by opening (anonymous: what the process allocated; file: pages of the
product files mapped in) and the peak added; then the same after reading
p11 of every entry, which is when the values come from the files.
"""

import json
import os
import subprocess
import sys

CHILD = r"""
import json, sys, time
import xarray as xr
import quorl

def memory():
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM", "RssAnon", "RssFile"):
                fields[name] = int(value.split()[0]) * 1024
    return fields

paths, how = sys.argv[1:-1], sys.argv[-1]
if how == "mfdataset":
    import dask.array  # noqa: F401  (its own memory is not the opening's)
before = memory()
start = time.perf_counter()
if how == "mfdataset":
    ds = xr.open_mfdataset(paths, engine="quorl")
else:
    ds = quorl.open_product(paths)
opened = time.perf_counter() - start
after_open = memory()
result = {"seconds": opened, "entries": ds.sizes["time"],
          "before": before, "opened": after_open}
if how == "product":
    start = time.perf_counter()
    p11 = ds.p11.values
    result["read_seconds"] = time.perf_counter() - start
    result["read"] = memory()
print(json.dumps(result))
"""


def measure(paths, how):
    out = subprocess.run([sys.executable, "-c", CHILD] + paths + [how],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def mb(n):
    return f"{n / 1e6:.1f} MB"


def main():
    paths = sys.argv[1:]
    size = sum(os.path.getsize(p) for p in paths)
    for p in paths:  # the files in the page cache, as after quorl made them
        with open(p, "rb") as f:
            while f.read(1 << 24):
                pass
    runs = [measure(paths, "product") for _ in range(3)]
    best = min(runs, key=lambda r: r["seconds"])
    b, o, r = best["before"], best["opened"], best["read"]
    print(f"quorl.open_product: {len(paths)} files, {best['entries']:,} "
          f"entries, {mb(size)}")
    times = ", ".join(f"{x['seconds']:.3f}" for x in runs)
    print(f"  open            {best['seconds']:.3f} s (best of 3: {times})")
    print(f"  memory added    resident {mb(o['VmRSS'] - b['VmRSS'])} "
          f"(anonymous {mb(o['RssAnon'] - b['RssAnon'])}, file "
          f"{mb(o['RssFile'] - b['RssFile'])}), peak "
          f"{mb(o['VmHWM'] - b['VmHWM'])}")
    per_entry = (o["RssAnon"] - b["RssAnon"]) / best["entries"]
    print(f"  per entry       {per_entry:.1f} bytes anonymous")
    print(f"  p11 read        {best['read_seconds']:.3f} s, resident then "
          f"{mb(r['VmRSS'] - b['VmRSS'])} above the start (anonymous "
          f"{mb(r['RssAnon'] - b['RssAnon'])}, file "
          f"{mb(r['RssFile'] - b['RssFile'])})")
    try:
        import dask  # noqa: F401
    except ImportError:
        print("xarray.open_mfdataset: needs python3-dask, not measured")
        return
    runs = [measure(paths, "mfdataset") for _ in range(3)]
    best = min(runs, key=lambda r: r["seconds"])
    b, o = best["before"], best["opened"]
    print(f"xarray.open_mfdataset(engine=\"quorl\"): {best['seconds']:.3f} s "
          f"(best of 3), resident memory added "
          f"{mb(o['VmRSS'] - b['VmRSS'])}, peak {mb(o['VmHWM'] - b['VmHWM'])}")


if __name__ == "__main__":
    main()
