import threading

import numpy as np
import pytest

import zelkon
from scene import pose


def views(k):
    Rs, ts = [], []
    for i in range(k):
        R, t = pose(10 + i)
        Rs.append(R)
        ts.append(t)
    return np.array(Rs), np.array(ts)


X_TRUE = np.array([0.2, -0.3, 0.5])
K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])


def pixels(R, t):
    c = R @ X_TRUE + t
    return (K @ (c / c[2]))[:2]


def test_two_pinhole_views():
    Rs, ts = views(2)
    r = zelkon.triangulate(pixels(Rs[0], ts[0]), pixels(Rs[1], ts[1]), K, Rs[0], ts[0], K, Rs[1], ts[1])
    np.testing.assert_allclose(r.point, X_TRUE, atol=1e-8)
    assert r.error < 1e-8


def test_many_views_both_forms():
    Rs, ts = views(5)
    pts = np.array([pixels(R, t) for R, t in zip(Rs, ts)])
    r = zelkon.triangulate_n(pts, np.repeat(K[None], 5, axis=0), Rs, ts)
    np.testing.assert_allclose(r.point, X_TRUE, atol=1e-6)
    dirs = np.array([R @ X_TRUE + t for R, t in zip(Rs, ts)])
    r = zelkon.triangulate_n_directions(dirs, Rs, ts)
    np.testing.assert_allclose(r.point, X_TRUE, atol=1e-6)
    r2 = zelkon.triangulate_directions(dirs[0], dirs[1], Rs[0], ts[0], Rs[1], ts[1])
    np.testing.assert_allclose(r2.point, X_TRUE, atol=1e-8)


def test_validation():
    Rs, ts = views(3)
    with pytest.raises(ValueError):
        zelkon.triangulate_n_directions(np.zeros((1, 3)), Rs[:1], ts[:1])   # one view
    with pytest.raises(ValueError):
        zelkon.triangulate_n_directions(np.zeros((3, 3)), Rs[:2], ts)       # R for two views only
    with pytest.raises(TypeError):
        zelkon.triangulate_n_directions(None, Rs, ts)


def test_threads_give_the_single_threaded_results():
    Rs, ts = views(5)
    dirs = np.array([R @ X_TRUE + t for R, t in zip(Rs, ts)]) + 1e-3
    expected = zelkon.triangulate_n_directions(dirs, Rs, ts).point
    results = [None] * 8

    def work(i):
        for _ in range(50):
            results[i] = zelkon.triangulate_n_directions(dirs, Rs, ts).point

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for r in results:
        np.testing.assert_array_equal(r, expected)
