"""One run of quorl.waves on product files, for python_waves.sh.

Usage: python3 python_waves.py AVERAGE FILE...   (the package on
PYTHONPATH)

Prints one line of JSON: the entries, the bins made, the seconds of
quorl.open_product and of quorl.waves, and the resident memory [bytes]
after the imports (numpy, xarray, quorl), its peak until then, the peak
at the end, and at the end and after the imports the file pages mapped
in (the product file behind open_product's memmap among them), from
/proc/self/status.
"""

import json
import sys
import time
import warnings

import quorl


def memory():
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM", "RssAnon", "RssFile"):
                fields[name] = int(value.split()[0]) * 1024
    return fields


average, paths = float(sys.argv[1]), sys.argv[2:]
imported = memory()
start = time.perf_counter()
ds = quorl.open_product(paths)
opened = time.perf_counter()
with warnings.catch_warnings():
    warnings.simplefilter("ignore", quorl.LeftOutWarning)
    result = quorl.waves(ds, average=average)
done = time.perf_counter()
end = memory()
print(json.dumps({"entries": ds.sizes["time"], "bins": result.sizes["time"],
                  "open_seconds": opened - start,
                  "waves_seconds": done - opened,
                  "imported_rss": imported["VmRSS"],
                  "imported_peak": imported["VmHWM"],
                  "peak": end["VmHWM"], "end_anon": end["RssAnon"],
                  "end_file": end["RssFile"],
                  "imported_file": imported["RssFile"]}))
