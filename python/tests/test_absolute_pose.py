"""estimate_absolute_pose, its bearings form and the batch calls."""
import threading

import numpy as np
import pytest

import zelkon
from scene import pose, points_in_front

F, CX, CY = 800.0, 320.0, 240.0
K = dict(fx=F, fy=F, cx=CX, cy=CY)


def scene(n=120, outliers=0.4, noise=0.5, seed=3):
    R, t = pose(seed)
    X = points_in_front(n, R, t, seed=seed + 1)
    cam = X @ R.T + t
    uv = np.column_stack([F * cam[:, 0] / cam[:, 2] + CX, F * cam[:, 1] / cam[:, 2] + CY])
    rng = np.random.default_rng(seed)
    uv += np.clip(rng.normal(scale=noise, size=uv.shape), -0.9, 0.9)
    bad = rng.choice(n, int(outliers * n), replace=False)
    angle = rng.uniform(0, 2 * np.pi, bad.size)
    uv[bad] += rng.uniform(20, 100, (bad.size, 1)) * np.column_stack([np.cos(angle), np.sin(angle)])
    clean = np.ones(n, bool)
    clean[bad] = False
    rays = np.column_stack([(uv[:, 0] - CX) / F, (uv[:, 1] - CY) / F, np.ones(n)])
    return R, t, X, uv, rays, clean


def rotation_error_deg(A, B):
    return np.degrees(np.arccos(np.clip((np.trace(A @ B.T) - 1) / 2, -1, 1)))


def test_pinhole_recovers_pose_and_inliers():
    R, t, X, uv, _, clean = scene()
    r = zelkon.estimate_absolute_pose(X, uv, **K, max_error=2.0)
    assert r.success and r.message == ""
    assert rotation_error_deg(r.R, R) < 0.1
    np.testing.assert_allclose(r.t, t, atol=0.05)
    assert r.inliers.dtype == np.bool_
    np.testing.assert_array_equal(r.inliers, clean)
    assert r.inlier_count == clean.sum()
    assert 0 < r.rms < 1.0 and r.iterations >= 1
    # The same seed gives the same result.
    again = zelkon.estimate_absolute_pose(X, uv, **K, max_error=2.0)
    np.testing.assert_array_equal(again.R, r.R)
    np.testing.assert_array_equal(again.t, r.t)


def test_bearings_recover_pose_and_inliers():
    R, t, X, _, rays, clean = scene(seed=5)
    r = zelkon.estimate_absolute_pose_bearings(X, rays * 3.0, max_error=2.0 / F)
    assert r.success
    assert rotation_error_deg(r.R, R) < 0.1
    np.testing.assert_array_equal(r.inliers, clean)
    assert r.rms < 1.0 / F


def test_intrinsics_and_options_are_keyword_only():
    _, _, X, uv, _, _ = scene()
    with pytest.raises(TypeError):
        zelkon.estimate_absolute_pose(X, uv, F, F, CX, CY)
    with pytest.raises(TypeError):
        zelkon.estimate_absolute_pose_bearings(X, uv, 0.01)


@pytest.mark.parametrize("kwargs, match", [
    (dict(max_error=0.0), "max_error"),
    (dict(max_error=float("nan")), "max_error"),
    (dict(max_error=float("inf")), "max_error"),
    (dict(confidence=1.0), "confidence"),
    (dict(confidence=0.0), "confidence"),
    (dict(max_iterations=0), "max_iterations"),
    (dict(max_iterations=2**40), "max_iterations"),
    (dict(min_iterations=-1), "min_iterations"),
    (dict(min_inliers=3), "min_inliers"),
    (dict(min_inliers=2**40), "min_inliers"),
    (dict(fx=0.0), "fx"),
    (dict(cy=float("nan")), "cx and cy"),
])
def test_pinhole_refusals_raise_value_error(kwargs, match):
    _, _, X, uv, _, _ = scene()
    args = dict(K, max_error=2.0)
    args.update(kwargs)
    with pytest.raises(ValueError, match=match):
        zelkon.estimate_absolute_pose(X, uv, **args)


def test_bad_arrays_raise_value_error():
    _, _, X, uv, rays, _ = scene()
    with pytest.raises(ValueError, match="at least 3"):
        zelkon.estimate_absolute_pose(X[:2], uv[:2], **K)
    spoiled = X.copy()
    spoiled[4, 1] = np.nan
    with pytest.raises(ValueError, match="non-finite"):
        zelkon.estimate_absolute_pose(spoiled, uv, **K)
    with pytest.raises(ValueError, match="as many rows"):
        zelkon.estimate_absolute_pose(X, uv[:-1], **K)
    zero = rays.copy()
    zero[7] = 0.0
    with pytest.raises(ValueError, match="zero length"):
        zelkon.estimate_absolute_pose_bearings(X, zero, max_error=0.01)


@pytest.mark.parametrize("max_error", [np.pi / 2, 4.0, 1.5, 1.0, 0.5, 0.21])
def test_bearings_refuse_thresholds_above_a_fifth_of_a_radian(max_error):
    _, _, X, _, rays, _ = scene()
    with pytest.raises(ValueError, match="radians"):
        zelkon.estimate_absolute_pose_bearings(X, rays, max_error=max_error)


def test_covariance_and_min_inliers():
    R, t, X, uv, _, clean = scene()
    r = zelkon.estimate_absolute_pose(X, uv, **K, max_error=2.0)
    assert r.covariance.shape == (6, 6)
    np.testing.assert_array_equal(r.covariance, r.covariance.T)
    assert np.all(np.linalg.eigvalsh(r.covariance) > 0)
    # A turn of ten standard deviations is far beyond the error.
    assert rotation_error_deg(r.R, R) < np.degrees(10 * np.sqrt(np.trace(r.covariance[:3, :3])))
    few = zelkon.estimate_absolute_pose(X, uv, **K, max_error=2.0, min_inliers=int(clean.sum()) + 1)
    assert not few.success and "min_inliers" in few.message
    assert not np.any(few.covariance)


def test_no_pose_found_is_a_result_not_an_error():
    rng = np.random.default_rng(1)
    X = rng.uniform(-5, 5, (40, 3)) + [0, 0, 10]
    uv = rng.uniform(0, 640, (40, 2))
    r = zelkon.estimate_absolute_pose(X, uv, **K, max_error=1e-9, max_iterations=200)
    assert not r.success
    assert "no pose" in r.message
    np.testing.assert_array_equal(r.inliers, np.zeros(40, bool))


def test_batch_equals_single_calls_on_any_number_of_threads():
    scenes = [scene(n=60 + 10 * i, seed=10 + i) for i in range(7)]
    worlds = [s[2] for s in scenes]
    pixels = [s[3] for s in scenes]
    focal = [F * (1.0 + 0.0 * i) for i in range(7)]
    single = [zelkon.estimate_absolute_pose(w, p, **K, max_error=2.0) for w, p in zip(worlds, pixels)]
    for threads in (1, 3, 0):
        batch = zelkon.estimate_absolute_pose_batch(worlds, pixels, fx=focal, fy=F, cx=CX, cy=CY,
                                                    max_error=2.0, threads=threads)
        assert len(batch) == 7
        for a, b in zip(single, batch):
            assert a.success and b.success
            np.testing.assert_array_equal(a.R, b.R)
            np.testing.assert_array_equal(a.t, b.t)
            np.testing.assert_array_equal(a.inliers, b.inliers)
    rays = [s[4] for s in scenes]
    bearing_batch = zelkon.estimate_absolute_pose_bearings_batch(worlds, rays, max_error=2.0 / F,
                                                                 threads=2)
    for (R, *_), r in zip(scenes, bearing_batch):
        assert r.success and rotation_error_deg(r.R, R) < 0.1


def test_batch_refusals_name_the_image():
    scenes = [scene(seed=20 + i) for i in range(3)]
    worlds = [s[2] for s in scenes]
    pixels = [s[3] for s in scenes]
    pixels[1] = pixels[1][:2]
    with pytest.raises(ValueError, match=r"image_points\[1\]|world_points\[1\]"):
        zelkon.estimate_absolute_pose_batch(worlds, pixels, **K)
    pixels[1] = scenes[1][3].copy()
    pixels[1][0, 0] = np.inf
    with pytest.raises(ValueError, match="image 1"):
        zelkon.estimate_absolute_pose_batch(worlds, pixels, **K, threads=2)
    with pytest.raises(ValueError, match="one value per image"):
        zelkon.estimate_absolute_pose_batch(worlds, [s[3] for s in scenes], fx=[F, F], fy=F, cx=CX, cy=CY)
    with pytest.raises(ValueError, match="threads"):
        zelkon.estimate_absolute_pose_batch(worlds, [s[3] for s in scenes], **K, threads=-1)
    assert zelkon.estimate_absolute_pose_batch([], [], **K) == []


def test_batch_releases_the_gil():
    # Another Python thread keeps running while a batch works on one worker.
    scenes = [scene(n=1000, outliers=0.7, seed=30 + i) for i in range(4)]
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        before = len(ticks)
        zelkon.estimate_absolute_pose_batch([s[2] for s in scenes], [s[3] for s in scenes], **K,
                                            max_error=2.0, min_iterations=10000)
        during = len(ticks) - before
    finally:
        stop.set()
        thread.join()
    assert during >= 5
