"""The Dask example (examples/triangulate_dask.py) on a local cluster of two worker processes:
the gathered points equal a single-process run. Prints the worker count and the time."""
import importlib.util
import logging
import os
import time

import numpy as np
import pytest

import zelkon

distributed = pytest.importorskip(
    "distributed",
    reason="python3-distributed is not installed, so the Dask example cannot run "
           "(Debian: apt-get install python3-dask python3-distributed, as scripts/install-deps does)")

# Debian's tornado warns about its own event-loop call inside distributed.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "triangulate_dask.py")


def load_example():
    example_spec = importlib.util.spec_from_file_location("triangulate_dask", EXAMPLE)
    module = importlib.util.module_from_spec(example_spec)
    example_spec.loader.exec_module(module)
    return module


def test_two_workers_give_the_single_process_points(capsys):
    example = load_example()
    pixels, K, R, t, truth = example.make_tracks(200_000, k=3, seed=4)
    pixels[123, 1] = np.nan                           # a track with no point travels too
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        workers = len(client.scheduler_info()["workers"])
        start = time.perf_counter()
        points, errors = example.triangulate_on_cluster(client, pixels, K, R, t, chunk=30_000)
        seconds = time.perf_counter() - start
    single = zelkon.triangulate_batch(pixels, K, R, t)
    assert workers == 2
    np.testing.assert_array_equal(points, single.points)
    np.testing.assert_array_equal(errors, single.errors)
    assert np.isnan(points[123]).all()
    assert np.nanmedian(np.linalg.norm(points - truth, axis=1)) < 0.05
    with capsys.disabled():
        print(f"\ndask: {len(pixels)} tracks in 7 chunks on {workers} workers: {seconds:.2f} s")
