"""zelkon.Camera against OpenCV's own projection and undistortion, model by model.

Each model's parameters go to OpenCV unchanged: K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] and
distCoeffs of 4 (k1, k2, p1, p2), 5 (with k3) or 8 (with the rational k4, k5, k6) entries, or
the fisheye module's D. Skipped without cv2; a model the binding does not accept yet is
skipped with the reason.
"""
import numpy as np
import pytest

import zelkon
from test_camera_model import cap_points  # directions over a cap, at distances 1 to 10

cv2 = pytest.importorskip("cv2")


def opencv_form(model, params, coefficients=None):
    """K and distCoeffs (or the fisheye D) of a model, in OpenCV's terms; `coefficients`
    keeps that many distCoeffs (the rest must be 0)."""
    p = list(params)
    if model in ("SIMPLE_PINHOLE", "SIMPLE_RADIAL", "RADIAL"):
        f, cx, cy, extra = p[0], p[1], p[2], p[3:]
        fx = fy = f
        dist = (extra + [0.0] * 4)[:4]
    else:
        fx, fy, cx, cy, dist = p[0], p[1], p[2], p[3], p[4:]
    if coefficients is not None:
        assert not any(dist[coefficients:])
        dist = dist[:coefficients]
    K = np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=float)
    return K, np.array(dist, dtype=float)


def camera_or_skip(model, params):
    try:
        return zelkon.Camera(model, params)
    except ValueError as e:  # a model or a parameter count the binding does not take yet
        pytest.skip(f"zelkon.Camera does not take {model} with {len(params)} parameters: {e}")


# (name, model, params, distCoeffs given to OpenCV, half field of view in radians)
MODELS = [
    ("pinhole", "PINHOLE", [800, 790, 320, 240], 0, 0.9),
    ("opencv_4_coefficients", "OPENCV", [700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008, 0.0], 4, 0.7),
    ("opencv_5_coefficients", "OPENCV", [700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008, -0.01], 5, 0.7),
    ("opencv_eight_parameters", "OPENCV", [700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008], 4, 0.7),
    ("simple_pinhole", "SIMPLE_PINHOLE", [600, 320, 240], 0, 0.9),
    ("simple_radial", "SIMPLE_RADIAL", [600, 320, 240, -0.12], 4, 0.75),
    ("radial", "RADIAL", [600, 320, 240, -0.2, 0.03], 4, 0.75),
    ("full_opencv", "FULL_OPENCV",
     [700, 705, 330, 250, -0.3, 0.08, 0.0011, -0.0007, -0.01, 0.05, 0.01, 0.002], 8, 0.75),
    ("full_opencv_wide", "FULL_OPENCV",
     [400, 400, 640, 480, 2.0, 0.5, 0.0005, 0.0003, 0.01, 2.3, 1.2, 0.1], 8, 1.0),
]


@pytest.mark.parametrize("name,model,params,coefficients,half_fov", MODELS,
                         ids=[m[0] for m in MODELS])
def test_project_and_unproject_agree_with_opencv(name, model, params, coefficients, half_fov):
    cam = camera_or_skip(model, params)
    K, dist = opencv_form(model, params, coefficients)
    X = cap_points(half_fov, 500)
    uv = cam.project(X)
    assert np.all(np.isfinite(uv))
    uv_cv, _ = cv2.projectPoints(X.reshape(-1, 1, 3), np.zeros(3), np.zeros(3), K, dist)
    np.testing.assert_allclose(uv, uv_cv.reshape(-1, 2), rtol=0, atol=1e-9)
    # OpenCV's undistortion is a fixed-point iteration: given enough steps it reaches the
    # same direction.
    criteria = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 1000, 1e-15)
    ab = cv2.undistortPointsIter(uv.reshape(-1, 1, 2), K, dist, None, None, criteria).reshape(-1, 2)
    rays = np.column_stack([ab, np.ones(len(ab))])
    rays /= np.linalg.norm(rays, axis=1)[:, None]
    b = cam.unproject(uv)
    np.testing.assert_allclose(b, rays, rtol=0, atol=1e-9)
    np.testing.assert_allclose(b, X / np.linalg.norm(X, axis=1)[:, None], rtol=0, atol=1e-12)


def test_fisheye_agrees_with_opencv():
    params = [300, 300, 640, 480, 0.05, 0.01, -0.002, 0.0005]
    cam = zelkon.Camera("OPENCV_FISHEYE", params)
    K, D = opencv_form("OPENCV_FISHEYE", params)
    X = cap_points(1.3, 500)
    uv = cam.project(X)
    uv_cv, _ = cv2.fisheye.projectPoints(X.reshape(-1, 1, 3), np.zeros(3), np.zeros(3), K, D)
    np.testing.assert_allclose(uv, uv_cv.reshape(-1, 2), rtol=0, atol=1e-9)
    criteria = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 100, 1e-15)
    ab = cv2.fisheye.undistortPoints(uv.reshape(-1, 1, 2), K, D, criteria=criteria).reshape(-1, 2)
    rays = np.column_stack([ab, np.ones(len(ab))])
    rays /= np.linalg.norm(rays, axis=1)[:, None]
    np.testing.assert_allclose(cam.unproject(uv), rays, rtol=0, atol=1e-9)


def test_opencv_eight_parameters_equal_nine_with_k3_zero():
    nine = zelkon.Camera("OPENCV", [700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008, 0.0])
    eight = camera_or_skip("OPENCV", [700, 710, 330, 250, -0.28, 0.07, 0.0012, -0.0008])
    X = cap_points(0.7, 200)
    np.testing.assert_array_equal(eight.project(X), nine.project(X))
    assert len(eight.params) == 8
