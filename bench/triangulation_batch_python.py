#!/usr/bin/env python3
"""The Python side of batch triangulation: a loop of triangulate_n calls, on one Python
thread and on four, against one triangulate_batch call on a million tracks, on 1, 4 and
all threads. Same views and noise for all (3 views, 0.5 px). Prints time per track and the
ratios.

    PYTHONPATH=build/release/python python3 bench/triangulation_batch_python.py
"""
import os
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "examples"))
import zelkon  # noqa: E402
from triangulate_dask import make_tracks  # noqa: E402


def best_of(runs, f):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best


def python_loop(pixels, K, R, t, threads):
    """triangulate_n on every track, the tracks split among Python threads."""
    def work(rows):
        for i in rows:
            zelkon.triangulate_n(pixels[i], K, R, t)

    parts = np.array_split(np.arange(len(pixels)), threads)
    if threads == 1:
        return lambda: work(parts[0])

    def run():
        pool = [threading.Thread(target=work, args=(p,)) for p in parts]
        for th in pool:
            th.start()
        for th in pool:
            th.join()
    return run


def main():
    pixels, K, R, t, _ = make_tracks(1_000_000, k=3, seed=2)
    loop_tracks = pixels[:16_000]
    rows = []
    for threads in (1, 4):
        s = best_of(3, python_loop(loop_tracks, K, R, t, threads))
        rows.append((f"Python loop of triangulate_n, {threads} thread(s)", len(loop_tracks), s))
    for threads in (1, 4, 0):
        s = best_of(3, lambda: zelkon.triangulate_batch(pixels, K, R, t, threads=threads))
        label = "all" if threads == 0 else str(threads)
        rows.append((f"triangulate_batch, {label} thread(s)", len(pixels), s))
    loop_1 = rows[0][2] / rows[0][1]
    print(f"{'method':48s} {'tracks':>9s} {'time':>9s} {'per track':>11s} {'loop / this':>12s}")
    for name, n, s in rows:
        per = s / n
        print(f"{name:48s} {n:9d} {s * 1e3:7.1f} ms {per * 1e9:8.0f} ns {loop_1 / per:11.1f}x")
    print(f"(machine: {os.cpu_count()} cores; the loop's 16,000 calls stand for what a Python "
          "caller pays per track)")


if __name__ == "__main__":
    main()
