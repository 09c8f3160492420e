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


def batch_tracks(n, k, seed=1):
    """n noisy tracks in k views: pixels (n, k, 2), directions (n, k, 3), K, R, t."""
    rng = np.random.default_rng(seed)
    Rs, ts = views(k)
    X = rng.uniform(-1, 1, (n, 3))
    c = np.einsum("kij,nj->nki", Rs, X) + ts[None]          # (n, k, 3) camera coordinates
    uv = (c[..., :2] / c[..., 2:]) * 800 + np.array([320.0, 240.0])
    uv += rng.normal(0, 0.5, uv.shape)
    return uv, c * (1 + 1e-3 * rng.normal(size=(n, k, 1))), np.repeat(K[None], k, axis=0), Rs, ts


def test_batch_matches_the_single_track_calls():
    for k in (2, 4):
        uv, d, Ks, Rs, ts = batch_tracks(200, k)
        uv[7, 1, 0] = np.nan                                   # one track with no point
        points, errors = zelkon.triangulate_batch(uv, Ks, Rs, ts)
        assert points.shape == (200, 3) and errors.shape == (200,)
        for i in (0, 7, 199):
            single = zelkon.triangulate_n(uv[i], Ks, Rs, ts)
            np.testing.assert_array_equal(points[i], single.point)
            np.testing.assert_array_equal(errors[i], single.error)
        assert np.isnan(points[7]).all() and np.isnan(errors[7])
        r = zelkon.triangulate_batch_directions(d, Rs, ts)
        assert r.finite == 200
        for i in (0, 199):
            single = zelkon.triangulate_n_directions(d[i], Rs, ts)
            np.testing.assert_array_equal(r.points[i], single.point)
            np.testing.assert_array_equal(r.errors[i], single.error)


def test_batch_threads_give_the_sequential_results():
    uv, d, Ks, Rs, ts = batch_tracks(20000, 3)
    one = zelkon.triangulate_batch(uv, Ks, Rs, ts)
    assert one.threads == 1
    for threads in (2, 4, 0):
        many = zelkon.triangulate_batch(uv, Ks, Rs, ts, threads=threads)
        np.testing.assert_array_equal(many.points, one.points)
        np.testing.assert_array_equal(many.errors, one.errors)
        assert 1 <= many.threads
    np.testing.assert_array_equal(zelkon.triangulate_batch_directions(d, Rs, ts, threads=3).points,
                                  zelkon.triangulate_batch_directions(d, Rs, ts).points)


def test_batch_validation():
    uv, d, Ks, Rs, ts = batch_tracks(10, 3)
    with pytest.raises(ValueError, match="at least 2 views"):
        zelkon.triangulate_batch(uv[:, :1], Ks[:1], Rs[:1], ts[:1])
    with pytest.raises(ValueError, match="shape"):
        zelkon.triangulate_batch(uv, Ks[:2], Rs, ts)                   # K for two views only
    with pytest.raises(ValueError, match="shape"):
        zelkon.triangulate_batch(uv[..., :1], Ks, Rs, ts)
    with pytest.raises(ValueError, match="rotation"):
        zelkon.triangulate_batch(uv, Ks, Rs * 2, ts)
    with pytest.raises(ValueError, match="same centre"):
        zelkon.triangulate_batch_directions(d, Rs, np.zeros((3, 3)))
    with pytest.raises(ValueError, match="threads"):
        zelkon.triangulate_batch(uv, Ks, Rs, ts, threads=-1)
    with pytest.raises(ValueError, match="threads"):
        zelkon.triangulate_batch(uv, Ks, Rs, ts, threads=2**70)
    with pytest.raises(TypeError):
        zelkon.triangulate_batch(uv, Ks, Rs, ts, 2)                     # threads is keyword-only
    empty = zelkon.triangulate_batch(np.zeros((0, 3, 2)), Ks, Rs, ts)
    assert empty.points.shape == (0, 3) and empty.finite == 0
