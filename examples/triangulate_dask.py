"""Triangulating a large set of tracks across a Dask cluster.

The tracks (points seen in the same k calibrated views) are split into chunks; each chunk is
one task that runs zelkon.triangulate_batch on a worker, and the points are gathered in
order. Each worker needs numpy and the zelkon module importable, as on the client.

    python3 examples/triangulate_dask.py                    # a local cluster of 2 workers
    python3 examples/triangulate_dask.py --workers 4 --tracks 4000000
    python3 examples/triangulate_dask.py --scheduler tcp://10.0.0.5:8786 --threads 0

With --scheduler the script connects to a running cluster (dask-scheduler and dask-worker,
from Debian's python3-distributed) instead of starting one; --threads is the number of
threads each task uses on its worker (0: every core of that machine).
"""
import argparse
import logging
import time

import numpy as np

import zelkon


def make_tracks(n, k=3, noise_px=0.5, seed=0):
    """n tracks in k views on an arc 6 units from a 2-unit box: pixels (n, k, 2) and the views
    K (k, 3, 3), R (k, 3, 3), t (k, 3) with camera coordinates R X + t."""
    rng = np.random.default_rng(seed)
    K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])
    Ks, Rs, ts = [], [], []
    for i in range(k):
        a = 0.5 * (i / max(k - 1, 1) - 0.5)
        R = zelkon.euler_opk_to_matrix(0.0, a, 0.0)
        C = np.array([6 * np.sin(a), 0.1 * i, -6 * np.cos(a)])
        Ks.append(K)
        Rs.append(R)
        ts.append(-R @ C)
    Ks, Rs, ts = np.array(Ks), np.array(Rs), np.array(ts)
    X = rng.uniform(-1, 1, (n, 3))
    c = np.einsum("kij,nj->nki", Rs, X) + ts[None]
    pixels = c[..., :2] / c[..., 2:] * 800 + np.array([320.0, 240.0])
    pixels += rng.normal(0, noise_px, pixels.shape)
    return pixels, Ks, Rs, ts, X


def triangulate_on_cluster(client, pixels, K, R, t, chunk=250_000, threads=1):
    """Points (n, 3) and errors (n,) of every track, computed chunk by chunk on the cluster's
    workers and gathered in order."""
    views = client.scatter([K, R, t], broadcast=True)

    # A nested function travels to the workers by value, so they need only zelkon and numpy.
    def task(chunk_pixels, K, R, t):
        import zelkon

        r = zelkon.triangulate_batch(chunk_pixels, K, R, t, threads=threads)
        return r.points, r.errors

    # The chunks go to the workers as data (scatter), not inside the task graph.
    chunks = client.scatter([pixels[i:i + chunk] for i in range(0, len(pixels), chunk)])
    futures = [client.submit(task, c, *views, pure=False) for c in chunks]
    results = client.gather(futures)
    return (np.concatenate([p for p, _ in results]), np.concatenate([e for _, e in results]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=2, help="workers of the local cluster")
    parser.add_argument("--tracks", type=int, default=1_000_000)
    parser.add_argument("--chunk", type=int, default=250_000, help="tracks per task")
    parser.add_argument("--threads", type=int, default=1, help="threads per task (0: all cores)")
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    pixels, K, R, t, truth = make_tracks(args.tracks)
    if args.scheduler:
        cluster, client = None, Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        workers = len(client.scheduler_info()["workers"])
        start = time.perf_counter()
        points, errors = triangulate_on_cluster(client, pixels, K, R, t, args.chunk, args.threads)
        seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    start = time.perf_counter()
    single = zelkon.triangulate_batch(pixels, K, R, t, threads=args.threads)
    single_seconds = time.perf_counter() - start
    same = np.array_equal(points, single.points) and np.array_equal(errors, single.errors)
    print(f"{args.tracks} tracks x {len(K)} views on {workers} workers: {seconds:.2f} s "
          f"(one process: {single_seconds:.2f} s); results equal to one process: {same}")
    print(f"median distance to the true points: {np.median(np.linalg.norm(points - truth, axis=1)):.2e}")
    return 0 if same else 1


if __name__ == "__main__":
    raise SystemExit(main())
