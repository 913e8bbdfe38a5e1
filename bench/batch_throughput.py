#!/usr/bin/env python3
"""Throughput of virudozi.batch on a local Dask cluster against the tool's -j.

Makes N A4 test pages with the tool, then times, in one run and alternating,
`virudozi halftone PAGES -o DIR -j W` and `virudozi.batch.run(PAGES, ...)` on
a local cluster of W worker processes (started once, before the timing, as a
running cluster would be; its start is reported apart). Prints the times and
their ratio. Not a test: it takes minutes.

    PYTHONPATH=build/python python3 bench/batch_throughput.py build/tools/virudozi \
        [--pages 8] [--workers 2] [--repeats 2] [--inks 4]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--pages", type=int, default=8)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--inks", type=int, default=4)
    parser.add_argument("--work", help="folder for pages and outputs (default: a temporary one)")
    args = parser.parse_args()

    import distributed

    from virudozi import batch

    work = args.work or tempfile.mkdtemp(prefix="virudozi-batch-")
    os.makedirs(work, exist_ok=True)
    page = os.path.join(work, "a4.png")
    if not os.path.exists(page):
        subprocess.run([args.tool, "testpage", "-o", page], check=True, stdout=subprocess.DEVNULL)
    pages = []
    for i in range(args.pages):
        path = os.path.join(work, "page%d.png" % i)
        if not os.path.exists(path):
            shutil.copyfile(page, path)
        pages.append(path)

    started = time.perf_counter()
    cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                       processes=True, dashboard_address=None)
    client = distributed.Client(cluster)
    client.run(lambda: __import__("virudozi").default_resources() and None)
    cluster_start = time.perf_counter() - started

    tool_times, batch_times = [], []
    for _ in range(args.repeats):
        out = os.path.join(work, "tool")
        shutil.rmtree(out, ignore_errors=True)
        t = time.perf_counter()
        subprocess.run([args.tool, "halftone", *pages, "-o", out, "-j", str(args.workers),
                        "--quiet", "--inks", str(args.inks)], check=True)
        tool_times.append(time.perf_counter() - t)

        out = os.path.join(work, "batch")
        shutil.rmtree(out, ignore_errors=True)
        t = time.perf_counter()
        results = batch.run(pages, out, client=client, inks=args.inks, progress=False)
        batch_times.append(time.perf_counter() - t)
        assert all(r.status == "ok" for r in results), batch.format_table(results)
        per_worker = {}
        for r in results:
            per_worker.setdefault(r.worker, []).append(r.seconds)
        print("batch pages per worker: %s" % "; ".join(
            "%d pages, %.1f s" % (len(s), sum(s)) for s in per_worker.values()))
    client.close()
    cluster.close()

    tool, best = min(tool_times), min(batch_times)
    print("%d A4 pages, %d inks, %d workers / -j %d" % (args.pages, args.inks, args.workers,
                                                        args.workers))
    print("tool -j %d:      %s s" % (args.workers, ", ".join("%.2f" % t for t in tool_times)))
    print("virudozi.batch: %s s" % ", ".join("%.2f" % t for t in batch_times))
    print("cluster start:  %.2f s (not in the times above)" % cluster_start)
    print("ratio batch / tool (best of each): %.3f; with the cluster start: %.3f"
          % (best / tool, (best + cluster_start) / tool))
    return 0


if __name__ == "__main__":
    sys.exit(main())
