"""64 clients at once against quorl-serve (bench/serve_bench.sh).

Usage: serve_load.py BASE_URL SERVER_PID

The requests: random ranges of one to three whole days of the four days of
dataset out/sc1/spectra, in csv, binary and json, of two parameters (p22
and frame) so that a round stays within seconds of the machine. First
every distinct request is made by one client alone and its bytes' SHA-256
kept; then rounds of 64 clients at once (processes, each on its own
connection) make 2 requests each, drawn with a fixed seed. Every response
must be HTTP 200 with the bytes the lone client got. Prints the latency
percentiles, the throughput and the server's resident memory after each
round (which must not grow round by round), and exits 1 on any error.
"""

import hashlib
import http.client
import multiprocessing
import random
import sys
import time
import urllib.parse

CLIENTS = 64
PER_CLIENT = 2
ROUNDS = 3
DAYS = ["2001-03-01", "2001-03-02", "2001-03-03", "2001-03-04", "2001-03-05"]


def target(path, first, span, fmt):
    """The data request of span days from day index first in format fmt."""
    query = urllib.parse.urlencode({
        "dataset": "out/sc1/spectra",
        "start": DAYS[first] + "T00:00:00Z",
        "stop": DAYS[first + span] + "T00:00:00Z",
        "parameters": "p22,frame",
        "format": fmt,
    }, safe="/:,")
    return path + "/data?" + query


def fetch(host, port, path):
    """(status, SHA-256 of the body, bytes, seconds) of one GET."""
    t0 = time.monotonic()
    conn = http.client.HTTPConnection(host, port, timeout=300)
    conn.request("GET", path)
    reply = conn.getresponse()
    digest = hashlib.sha256()
    size = 0
    while True:
        chunk = reply.read(1 << 20)
        if not chunk:
            break
        digest.update(chunk)
        size += len(chunk)
    conn.close()
    return reply.status, digest.hexdigest(), size, time.monotonic() - t0


def client(host, port, plan):
    """One client's requests, one after another: (target, reply) pairs."""
    return [(r, fetch(host, port, r)) for r in plan]


def resident_mb(pid):
    """The server's resident set now [MB]."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    base = urllib.parse.urlparse(sys.argv[1])
    pid = int(sys.argv[2])
    host, port, path = base.hostname, base.port, base.path
    rng = random.Random(29)
    requests = []
    for first in range(4):
        for span in range(1, 4):
            if first + span <= 4:
                for fmt in ("csv", "binary", "json"):
                    requests.append(target(path, first, span, fmt))
    expected = {}
    for r in requests:
        status, digest, size, _ = fetch(host, port, r)
        if status != 200 or size == 0:
            print("  lone client: HTTP %d, %d bytes for %s" % (status, size, r))
            return 1
        expected[r] = digest
    print("  %d distinct requests, each made once by one client alone" %
          len(requests))

    errors = 0
    memory = []
    for round_number in range(ROUNDS):
        plans = [[rng.choice(requests) for _ in range(PER_CLIENT)]
                 for _ in range(CLIENTS)]
        t0 = time.monotonic()
        with multiprocessing.Pool(CLIENTS) as pool:
            done = pool.starmap(client, [(host, port, p) for p in plans])
        results = [x for plan_results in done for x in plan_results]
        wall = time.monotonic() - t0
        latencies = sorted(got[3] for _, got in results)
        total = sum(got[2] for _, got in results)
        for r, (status, digest, _, _) in results:
            if status != 200 or digest != expected[r]:
                errors += 1
        memory.append(resident_mb(pid))

        def pct(p):
            return latencies[min(len(latencies) - 1, int(p * len(latencies)))]

        print("  round %d: %d responses in %.2f s, %.1f responses/s, %.1f MB/s;"
              " latency p50 %.3f s, p99 %.3f s, max %.3f s; server resident"
              " %.1f MB" % (round_number + 1, len(results), wall,
                            len(results) / wall, total / wall / 1e6, pct(0.5),
                            pct(0.99), latencies[-1], memory[-1]))
    print("  responses not as the lone client got them: %d" % errors)
    growth = memory[-1] - memory[0]
    print("  resident memory from the first round to the last: %+.1f MB (flat:"
          " within 8 MB)" % growth)
    return 1 if errors or growth > 8 else 0


if __name__ == "__main__":
    sys.exit(main())
