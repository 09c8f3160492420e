"""estimate_absolute_pose(camera=...): distorted images, the PINHOLE camera against the
intrinsics form, the camera-or-intrinsics rule and the batch form."""
import numpy as np
import pytest

import zelkon
from scene import pose

# An OpenCV calibration as cv2.calibrateCamera returns it: K and distCoeffs (k1, k2, p1, p2, k3).
K = np.array([[520.0, 0.0, 322.0], [0.0, 518.0, 241.0], [0.0, 0.0, 1.0]])
DIST = np.array([-0.3, 0.1, 0.0008, -0.0005, 0.0])


def opencv_camera(K, dist):
    return zelkon.Camera("OPENCV", [K[0, 0], K[1, 1], K[0, 2], K[1, 2], *dist])


def distort(cam_points, K, dist):
    """OpenCV's radial-tangential projection, written out here (independent of the library)."""
    k1, k2, p1, p2, k3 = dist
    a, b = cam_points[:, 0] / cam_points[:, 2], cam_points[:, 1] / cam_points[:, 2]
    r2 = a * a + b * b
    g = 1 + r2 * (k1 + r2 * (k2 + r2 * k3))
    ad = a * g + 2 * p1 * a * b + p2 * (r2 + 2 * a * a)
    bd = b * g + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b
    return np.column_stack([K[0, 0] * ad + K[0, 2], K[1, 1] * bd + K[1, 2]])


def scene(n=200, outliers=0.3, noise=0.5, seed=4):
    """Points filling a 640 x 480 image of the lens above, to its corners."""
    R, t = pose(seed)
    rng = np.random.default_rng(seed)
    cam = np.column_stack([rng.uniform(-0.75, 0.75, 4 * n), rng.uniform(-0.55, 0.55, 4 * n),
                           np.ones(4 * n)])
    uv = distort(cam, K, DIST)
    inside = (uv[:, 0] >= 0) & (uv[:, 0] < 640) & (uv[:, 1] >= 0) & (uv[:, 1] < 480)
    cam, uv = cam[inside][:n], uv[inside][:n]
    cam *= rng.uniform(3, 10, (n, 1))
    X = (cam - t) @ R
    uv = uv + np.clip(rng.normal(scale=noise, size=uv.shape), -0.9, 0.9)
    bad = rng.choice(n, int(outliers * n), replace=False)
    angle = rng.uniform(0, 2 * np.pi, bad.size)
    uv[bad] += rng.uniform(20, 100, (bad.size, 1)) * np.column_stack([np.cos(angle), np.sin(angle)])
    clean = np.ones(n, bool)
    clean[bad] = False
    return R, t, X, uv, clean


def rotation_error_deg(A, B):
    return np.degrees(np.arccos(np.clip((np.trace(A @ B.T) - 1) / 2, -1, 1)))


def test_opencv_calibration_unchanged_gives_pose_and_inliers():
    R, t, X, uv, clean = scene()
    camera = opencv_camera(K, DIST)
    r = zelkon.estimate_absolute_pose(X, uv, camera=camera, max_error=2.0)
    assert r.success, r.message
    assert rotation_error_deg(r.R, R) < 0.1
    np.testing.assert_allclose(r.t, t, atol=0.02)
    np.testing.assert_array_equal(r.inliers, clean)
    # rms in pixels of the distorted image, through the model.
    errors = np.linalg.norm(camera.project(X[r.inliers] @ r.R.T + r.t) - uv[r.inliers], axis=1)
    assert r.rms == pytest.approx(np.sqrt(np.mean(errors ** 2)), rel=1e-9)
    assert r.rms < 1.0
    # Ignoring the distortion (the pinhole form on the same pixels) loses the image's edges.
    ignored = zelkon.estimate_absolute_pose(X, uv, fx=K[0, 0], fy=K[1, 1], cx=K[0, 2], cy=K[1, 2],
                                            max_error=2.0)
    assert ignored.inlier_count < 0.8 * r.inlier_count


def test_fisheye_camera():
    R, t = pose(7)
    rng = np.random.default_rng(7)
    camera = zelkon.Camera("OPENCV_FISHEYE", [300, 300, 640, 480, 0.02, -0.01, 0.003, -0.0005])
    theta, phi = rng.uniform(0, 1.5, 150), rng.uniform(0, 2 * np.pi, 150)
    cam = np.column_stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi),
                           np.cos(theta)]) * rng.uniform(3, 10, (150, 1))
    uv = camera.project(cam) + np.clip(rng.normal(scale=0.5, size=(150, 2)), -0.9, 0.9)
    uv[:40] += 50.0
    r = zelkon.estimate_absolute_pose((cam - t) @ R, uv, camera=camera, max_error=2.0)
    assert r.success, r.message
    assert rotation_error_deg(r.R, R) < 0.1
    np.testing.assert_array_equal(r.inliers, np.arange(150) >= 40)


def test_pinhole_camera_equals_the_intrinsics_form():
    R, t, X, uv, _ = scene(outliers=0.5, seed=9)
    a = zelkon.estimate_absolute_pose(X, uv, fx=520.0, fy=518.0, cx=322.0, cy=241.0,
                                      max_error=3.0, seed=17)
    b = zelkon.estimate_absolute_pose(X, uv, camera=zelkon.Camera("PINHOLE", [520, 518, 322, 241]),
                                      max_error=3.0, seed=17)
    np.testing.assert_array_equal(a.R, b.R)
    np.testing.assert_array_equal(a.t, b.t)
    np.testing.assert_array_equal(a.inliers, b.inliers)
    assert (a.iterations, a.rms, a.message) == (b.iterations, b.rms, b.message)


@pytest.mark.parametrize("kwargs, match", [
    (dict(), "no camera"),
    (dict(camera="camera"), "must be a zelkon.Camera"),
    (dict(fx=500.0, fy=500.0), "missing cx, cy"),
    (dict(camera=None, cy=240.0), "missing fx, fy, cx"),
    (dict(fx=500.0, fy=500.0, cx=320.0, cy=240.0, camera=zelkon.Camera("PINHOLE", [1, 1, 0, 0])),
     "not both"),
])
def test_camera_or_intrinsics_not_both_nor_neither(kwargs, match):
    _, _, X, uv, _ = scene(n=20)
    with pytest.raises(TypeError, match=match):
        zelkon.estimate_absolute_pose(X, uv, max_error=2.0, **kwargs)
    if "camera" in kwargs and isinstance(kwargs["camera"], str):
        return
    with pytest.raises(TypeError, match=match):
        zelkon.estimate_absolute_pose_batch([X], [uv], max_error=2.0, **kwargs)


def test_pixels_outside_the_field_are_outliers():
    _, _, X, uv, clean = scene(n=100, seed=5)
    camera = zelkon.Camera("OPENCV", [400, 400, 320, 240, -0.5, 0, 0, 0, 0])  # folds at r 0.82
    assert np.isnan(camera.unproject([[320 + 400 * 0.6, 240]])).all()
    uv = uv.copy()
    uv[:3] = [320 + 400 * 0.6, 240]
    r = zelkon.estimate_absolute_pose(X, uv, camera=camera, max_error=2.0)
    assert not r.inliers[:3].any()
    few = zelkon.estimate_absolute_pose(X[:5], np.tile([560.0, 240.0], (5, 1)), camera=camera)
    assert not few.success and "valid field" in few.message
    assert few.inliers.shape == (5,) and not few.inliers.any()


def test_batch_with_cameras_equals_single_calls():
    images = [scene(n=80, seed=s) for s in (1, 2, 3)]
    worlds = [im[2] for im in images]
    pixels = [im[3] for im in images]
    cameras = [opencv_camera(K, DIST), zelkon.Camera("PINHOLE", [520, 518, 322, 241]),
               opencv_camera(K, DIST * 0.5)]
    for camera in (cameras, cameras[0]):
        per_image = camera if isinstance(camera, list) else [camera] * 3
        for threads in (1, 3):
            batch = zelkon.estimate_absolute_pose_batch(worlds, pixels, camera=camera,
                                                        max_error=2.0, threads=threads)
            for r, X, uv, c in zip(batch, worlds, pixels, per_image):
                single = zelkon.estimate_absolute_pose(X, uv, camera=c, max_error=2.0)
                np.testing.assert_array_equal(r.R, single.R)
                np.testing.assert_array_equal(r.inliers, single.inliers)
    with pytest.raises(ValueError, match="one per image"):
        zelkon.estimate_absolute_pose_batch(worlds, pixels, camera=cameras[:2], max_error=2.0)
    with pytest.raises(ValueError, match=r"camera\[1\]"):
        zelkon.estimate_absolute_pose_batch(worlds, pixels, camera=[cameras[0], 5, cameras[2]],
                                            max_error=2.0)
