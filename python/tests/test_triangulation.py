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
            # The batch refines on tangent rows, the single-track call on azimuth and
            # elevation: on these clean tracks the same point, both errors at rounding.
            single = zelkon.triangulate_n_directions(d[i], Rs, ts)
            np.testing.assert_allclose(r.points[i], single.point, atol=1e-9)
            assert r.errors[i] < 1e-9 and single.error < 1e-9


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


# An OpenCV calibration as cv2.calibrateCamera returns it: K (3, 3) and distCoeffs (1, 5)
# in OpenCV's order (k1, k2, p1, p2, k3).
CV_K = np.array([[610.0, 0, 645], [0, 605, 478], [0, 0, 1]])
CV_DIST = np.array([[-0.3, 0.1, 0.0012, -0.0009, -0.01]])


def camera_from_opencv(K, dist):
    """The guide's conversion: OpenCV's K and distCoeffs, used unchanged."""
    d = np.ravel(dist)
    assert len(d) in (4, 5), "OpenCV's 8, 12 and 14 coefficient models are not covered"
    return zelkon.Camera("OPENCV", [K[0, 0], K[1, 1], K[0, 2], K[1, 2], *d, *([0.0] * (5 - len(d)))])


def model_tracks(cameras, n, sigma=0.0, seed=3):
    """n tracks imaged through one camera model per view: pixels (n, k, 2), points, R, t."""
    rng = np.random.default_rng(seed)
    Rs, ts = views(len(cameras))
    X = rng.uniform(-1.5, 1.5, (n, 3))
    c = np.einsum("kij,nj->nki", Rs, X) + ts[None]
    uv = np.stack([cam.project(c[:, j]) for j, cam in enumerate(cameras)], axis=1)
    assert np.isfinite(uv).all()
    return uv + rng.normal(0, sigma, uv.shape), X, Rs, ts


def test_batch_through_an_opencv_calibration_gives_noise_free_points_back():
    cam = camera_from_opencv(CV_K, CV_DIST)
    fisheye = zelkon.Camera("OPENCV_FISHEYE", [300, 300, 640, 480, 0.03, -0.004, 0.0005, -0.00003])
    for cameras, camera in (([cam] * 4, cam), ([cam, fisheye, cam, fisheye], [cam, fisheye, cam, fisheye])):
        uv, X, Rs, ts = model_tracks(cameras, 300)
        r = zelkon.triangulate_batch(uv, Rs, ts, camera=camera)
        assert r.finite == 300
        np.testing.assert_allclose(r.points, X, atol=1e-9)
        assert (r.errors < 1e-11).all()
        # The same pixels with the distortion ignored are far off.
        Ks = np.repeat(CV_K[None], 4, axis=0)
        assert np.abs(zelkon.triangulate_batch(uv, Ks, Rs, ts).points - X).max() > 1e-2


def test_batch_pinhole_cameras_give_the_k_form():
    cam = zelkon.Camera("PINHOLE", [800, 790, 320, 240])
    uv, d, Ks, Rs, ts = batch_tracks(500, 3)
    Ks[:] = [[800, 0, 320], [0, 790, 240], [0, 0, 1]]
    uv[4, 2, 1] = np.nan
    K_form = zelkon.triangulate_batch(uv, Ks, Rs, ts)
    model = zelkon.triangulate_batch(uv, Rs, ts, camera=cam)
    np.testing.assert_allclose(model.points, K_form.points, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(model.errors, K_form.errors, rtol=1e-12)
    assert np.isnan(model.points[4]).all() and model.finite == K_form.finite == 499


def test_batch_cameras_on_threads_and_unprojectable_pixels():
    cam = camera_from_opencv(CV_K, CV_DIST)
    uv, X, Rs, ts = model_tracks([cam] * 3, 5000, sigma=0.5)
    one = zelkon.triangulate_batch(uv, Rs, ts, camera=cam)
    for threads in (3, 0):
        many = zelkon.triangulate_batch(uv, Rs, ts, camera=[cam] * 3, threads=threads)
        np.testing.assert_array_equal(many.points, one.points)
        np.testing.assert_array_equal(many.errors, one.errors)
    # A pixel beyond the field of a folding lens (k1 = -0.5 images no radius above 0.544).
    folding = zelkon.Camera("OPENCV", [500, 500, 320, 240, -0.5, 0, 0, 0, 0])
    assert np.isnan(folding.unproject([[320 + 300, 240]])).all()
    uv2, X2, _, _ = model_tracks([folding, cam, cam], 3)
    uv2[1, 0] = [320 + 300, 240]
    r = zelkon.triangulate_batch(uv2, Rs, ts, camera=[folding, cam, cam])
    assert np.isnan(r.points[1]).all() and np.isnan(r.errors[1]) and r.finite == 2
    np.testing.assert_allclose(r.points[[0, 2]], X2[[0, 2]], atol=1e-9)


def test_batch_camera_validation():
    cam = camera_from_opencv(CV_K, CV_DIST)
    uv, d, Ks, Rs, ts = batch_tracks(10, 3)
    with pytest.raises(ValueError, match="list of 3 cameras"):
        zelkon.triangulate_batch(uv, Rs, ts, camera=[cam, cam])
    with pytest.raises(TypeError, match=r"camera\[1\] must be a zelkon.Camera"):
        zelkon.triangulate_batch(uv, Rs, ts, camera=[cam, "OPENCV", cam])
    with pytest.raises(TypeError, match="zelkon.Camera"):
        zelkon.triangulate_batch(uv, Rs, ts, camera=CV_K)             # a K is not a camera
    with pytest.raises(TypeError):
        zelkon.triangulate_batch(uv, Ks, Rs, ts, camera=cam)          # K and camera both
    with pytest.raises(TypeError):
        zelkon.triangulate_batch(uv, Rs, ts)                          # neither
    with pytest.raises(ValueError, match="rotation"):
        zelkon.triangulate_batch(uv, Rs * 2, ts, camera=cam)
    with pytest.raises(ValueError, match="at least 2 views"):
        zelkon.triangulate_batch(uv[:, :1], Rs[:1], ts[:1], camera=cam)
    with pytest.raises(ValueError, match="focal"):
        zelkon.Camera("OPENCV", [0, 800, 320, 240, -0.3, 0.1, 0, 0, 0])
