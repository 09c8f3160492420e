import numpy as np
import pytest

import zelkon
from scene import pose, points_in_front

FX, FY, CX, CY = 800.0, 780.0, 320.0, 240.0


def rotation(axis, angle):
    a = np.asarray(axis, float) / np.linalg.norm(axis)
    K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(angle) * K + (1 - np.cos(angle)) * K @ K


def angle_between(A, B):
    return np.degrees(np.arccos(np.clip((np.trace(A @ B.T) - 1) / 2, -1, 1)))


def scene(n=30, seed=0, noise=0.0):
    R, t = pose(seed)
    X = points_in_front(n, R, t, seed=seed + 1)
    cam = X @ R.T + t
    uv = np.column_stack([FX * cam[:, 0] / cam[:, 2] + CX, FY * cam[:, 1] / cam[:, 2] + CY])
    uv += np.random.default_rng(seed).normal(scale=noise, size=uv.shape)
    return R, t, X, uv, cam


def start_near(R, t, degrees):
    D = rotation([1.0, 0.4, -0.7], np.radians(degrees))
    return D @ R, t + np.array([0.02, -0.01, 0.03])


def intrinsics():
    return dict(fx=FX, fy=FY, cx=CX, cy=CY)


def test_pixels_and_bearings_recover_the_pose():
    R, t, X, uv, cam = scene()
    R0, t0 = start_near(R, t, 3.0)
    r = zelkon.refine_absolute_pose(X, uv, R0, t0, **intrinsics())
    np.testing.assert_allclose(r.R, R, atol=1e-10)
    np.testing.assert_allclose(r.t, t, atol=1e-9)
    assert r.final_cost < r.initial_cost and r.rms < 1e-6 and r.iterations > 0
    b = zelkon.refine_absolute_pose_bearings(X, cam * 2.5, R0, t0)
    np.testing.assert_allclose(b.R, R, atol=1e-10)
    np.testing.assert_allclose(b.t, t, atol=1e-9)


def test_starts_near_the_identity_and_near_a_half_turn():
    for degrees in (1.0, 179.0):
        R = rotation([0.1, 1.0, 0.2], np.radians(degrees))
        t = np.array([0.2, -0.1, 1.0])
        X = points_in_front(30, R, t, seed=5)
        cam = X @ R.T + t
        uv = np.column_stack([FX * cam[:, 0] / cam[:, 2] + CX, FY * cam[:, 1] / cam[:, 2] + CY])
        R0, t0 = start_near(R, t, 2.0)
        r = zelkon.refine_absolute_pose(X, uv, R0, t0, **intrinsics())
        b = zelkon.refine_absolute_pose_bearings(X, cam, R0, t0)
        np.testing.assert_allclose(r.R, R, atol=1e-10)
        np.testing.assert_allclose(b.R, R, atol=1e-10)


def test_robust_loss_and_keyword_only_options():
    R, t, X, uv, cam = scene(n=60, noise=0.5)
    uv[::6] += 80.0  # gross outliers
    R0, t0 = start_near(R, t, 1.0)
    plain = zelkon.refine_absolute_pose(X, uv, R0, t0, **intrinsics())
    huber = zelkon.refine_absolute_pose(X, uv, R0, t0, **intrinsics(), loss="huber", loss_scale=2.0)
    cauchy = zelkon.refine_absolute_pose(X, uv, R0, t0, **intrinsics(), loss="cauchy", loss_scale=2.0)
    assert angle_between(huber.R, R) < 0.5 * angle_between(plain.R, R)
    assert angle_between(cauchy.R, R) < 0.5 * angle_between(plain.R, R)
    with pytest.raises(TypeError):
        zelkon.refine_absolute_pose(X, uv, R0, t0, FX, FY, CX, CY)


@pytest.mark.parametrize("spoil, kwargs", [
    (lambda X, uv, R, t: (X[:2], uv[:2], R, t), {}),
    (lambda X, uv, R, t: (np.where(np.arange(X.size).reshape(X.shape) == 4, np.nan, X), uv, R, t), {}),
    (lambda X, uv, R, t: (X, uv, R * 1.01, t), {}),
    (lambda X, uv, R, t: (X, uv, R, t), {"fx": 0.0}),
    (lambda X, uv, R, t: (X, uv, R, t), {"loss": "tukey"}),
    (lambda X, uv, R, t: (X, uv, R, t), {"loss": "huber", "loss_scale": -1.0}),
    (lambda X, uv, R, t: (X, uv, R, t), {"max_iterations": -1}),
    (lambda X, uv, R, t: (X, uv, R, t), {"max_iterations": 2**40}),
])
def test_refusals_raise_value_error(spoil, kwargs):
    R, t, X, uv, cam = scene()
    args = spoil(X, uv, R, t)
    options = {**intrinsics(), **kwargs}
    with pytest.raises(ValueError):
        zelkon.refine_absolute_pose(*args, **options)


def test_bearings_refusals():
    R, t, X, uv, cam = scene()
    b = cam.copy()
    b[3] = 0.0
    with pytest.raises(ValueError, match="zero length"):
        zelkon.refine_absolute_pose_bearings(X, b, R, t)
    with pytest.raises(ValueError):
        zelkon.refine_absolute_pose_bearings(X, cam[:-1], R, t)


# An OpenCV calibration, K and distCoeffs = (k1, k2, p1, p2, k3), used unchanged.
K = np.array([[FX, 0.0, CX], [0.0, FY, CY], [0.0, 0.0, 1.0]])
DIST = np.array([-0.3, 0.1, 0.001, -0.0005, 0.0])


def opencv_camera():
    return zelkon.Camera("OPENCV", [K[0, 0], K[1, 1], K[0, 2], K[1, 2], *DIST])


def test_camera_model_refines_on_distorted_pixels():
    R, t, X, uv, cam = scene(n=60)
    camera = opencv_camera()
    distorted = camera.project(cam)
    R0, t0 = start_near(R, t, 3.0)
    r = zelkon.refine_absolute_pose(X, distorted, R0, t0, camera=camera)
    np.testing.assert_allclose(r.R, R, atol=1e-10)
    np.testing.assert_allclose(r.t, t, atol=1e-9)
    assert r.rms < 1e-6 and r.unobserved == 0
    # Ignoring the distortion costs degrees and pixels.
    ignored = zelkon.refine_absolute_pose(X, distorted, R0, t0, **intrinsics())
    assert angle_between(ignored.R, R) > 100 * angle_between(r.R, R) and ignored.rms > 1.0

    fisheye = zelkon.Camera("OPENCV_FISHEYE", [300, 300, 640, 480, 0.05, 0.01, -0.002, 0.0005])
    f = zelkon.refine_absolute_pose(X, fisheye.project(cam), R0, t0, camera=fisheye)
    np.testing.assert_allclose(f.R, R, atol=1e-10)


def test_pinhole_camera_equals_the_intrinsics():
    R, t, X, uv, cam = scene(n=40, noise=1.0)
    R0, t0 = start_near(R, t, 2.0)
    a = zelkon.refine_absolute_pose(X, uv, R0, t0, **intrinsics(), loss="cauchy", loss_scale=2.0)
    b = zelkon.refine_absolute_pose(X, uv, R0, t0, camera=zelkon.Camera("PINHOLE", [FX, FY, CX, CY]),
                                    loss="cauchy", loss_scale=2.0)
    np.testing.assert_allclose(b.R, a.R, atol=1e-14)
    np.testing.assert_allclose(b.t, a.t, atol=1e-13)
    assert b.iterations == a.iterations and b.final_cost == pytest.approx(a.final_cost, rel=1e-13)


def test_points_the_camera_cannot_image_are_counted():
    R, t, X, uv, cam = scene(n=30)
    camera = opencv_camera()
    behind = np.array([[0.5, 0.2, -2.0], [-1.0, 0.3, -4.0]])  # camera frame
    Xb = np.vstack([X, (behind - t) @ R])
    distorted = np.vstack([camera.project(cam), [[1.0, 2.0], [3.0, 4.0]]])
    r = zelkon.refine_absolute_pose(Xb, distorted, *start_near(R, t, 1.0), camera=camera)
    assert r.unobserved == 2
    np.testing.assert_allclose(r.R, R, atol=1e-10)


@pytest.mark.parametrize("kwargs, message", [
    (dict(fx=FX, fy=FY, cx=CX, cy=CY, camera="camera"), "not both"),
    (dict(fx=FX, camera="camera"), r"not both \(got camera= and fx=\)"),
    ({}, r"missing fx=, fy=, cx=, cy="),
    (dict(fx=FX, cy=CY), r"missing fy=, cx="),
    (dict(camera=K), "camera must be a zelkon.Camera, got ndarray"),
])
def test_camera_or_intrinsics_but_not_both(kwargs, message):
    R, t, X, uv, cam = scene()
    if isinstance(kwargs.get("camera"), str):
        kwargs["camera"] = opencv_camera()
    with pytest.raises(TypeError, match=message):
        zelkon.refine_absolute_pose(X, uv, R, t, **kwargs)


def test_camera_model_refusals_raise_value_error():
    R, t, X, uv, cam = scene()
    camera = opencv_camera()
    with pytest.raises(ValueError, match="fewer than 3 points"):
        zelkon.refine_absolute_pose(X, uv, R, -t - np.array([0.0, 0.0, 50.0]), camera=camera)
    bad = uv.copy()
    bad[2, 1] = np.inf
    with pytest.raises(ValueError, match="image point"):
        zelkon.refine_absolute_pose(X, bad, R, t, camera=camera)
