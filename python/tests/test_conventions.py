"""The "Coming from OpenCV" rows of docs/conventions.md, followed in Python with zelkon alone
(zelkon.rodrigues in place of cv2.Rodrigues), and checked against cv2 where it is installed.
The worked example: rvec = (0, 0, pi/2), tvec = (1, 2, 3), K = [[800, 0, 320], [0, 800, 240],
[0, 0, 1]], and the world point (-1, 0, 5) at pixel (420, 340)."""
import numpy as np
import pytest

import zelkon

RVEC = np.array([0.0, 0.0, np.pi / 2])
TVEC = np.array([1.0, 2.0, 3.0])
K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])
F = np.diag([1.0, -1.0, -1.0])
POINTS = np.array([[-1, 0, 5], [1, 0, 5], [0, 1, 6], [0, -1, 4], [1, 1, 7], [-1, 1, 5],
                   [0.5, -1, 6], [-0.5, 0.5, 4], [1.5, -1, 8], [-1.2, -0.8, 6]])


def pixels(R, t, fx=800.0, fy=800.0):
    c = POINTS @ R.T + t
    return np.column_stack([320 + fx * c[:, 0] / c[:, 2], 240 + fy * c[:, 1] / c[:, 2]])


def test_rotation_vectors_and_the_worked_pixel():
    R = zelkon.rodrigues(RVEC)
    np.testing.assert_allclose(R, [[0, -1, 0], [1, 0, 0], [0, 0, 1]], atol=1e-16)
    np.testing.assert_allclose(zelkon.rodrigues(R), RVEC, rtol=1e-16)
    P = zelkon.composite_p(K, R, TVEC)                  # OpenCV's K [R | t]
    p = P @ [-1, 0, 5, 1]
    np.testing.assert_allclose(p[:2] / p[2], [420, 340], atol=1e-12)


def test_pose_rows_give_opencvs_rvec_and_tvec():
    R = zelkon.rodrigues(RVEC)
    uv = pixels(R, TVEC)
    intrinsics = dict(fx=800, fy=800, cx=320, cy=240)
    results = [zelkon.estimate_absolute_pose(POINTS, uv, **intrinsics, max_error=1.0),
               zelkon.epnp(POINTS, uv, **intrinsics),
               zelkon.refine_absolute_pose(POINTS, uv, zelkon.rodrigues(RVEC + 0.01), TVEC,
                                           **intrinsics)]
    for r in results:
        np.testing.assert_allclose(zelkon.rodrigues(r.R), RVEC, atol=1e-8)
        np.testing.assert_allclose(r.t, TVEC, atol=1e-8)
    rays = POINTS[:3] @ R.T + TVEC
    assert any(np.allclose(zelkon.rodrigues(s.R), RVEC, atol=1e-9)
               for s in zelkon.p3p(rays * [[1], [0.01], [250]], POINTS[:3]))


def test_the_negative_z_refinement_with_unequal_focal_lengths():
    R = zelkon.rodrigues(RVEC)
    uv = pixels(R, TVEC, fx=800, fy=780)
    observed = np.column_stack([uv[:, 0] - 320, (240 - uv[:, 1]) * 800 / 780])
    start = np.hstack([F @ zelkon.rodrigues(RVEC + [0.006, -0.008, 0]), (F @ TVEC)[:, None]])
    refined = zelkon.refine_pose(start, POINTS, observed, f=800)
    np.testing.assert_allclose(zelkon.rodrigues(F @ refined[:, :3]), RVEC, atol=1e-8)
    np.testing.assert_allclose(F @ refined[:, 3], TVEC, atol=1e-8)
    one_f = np.column_stack([uv[:, 0] - 320, 240 - uv[:, 1]])   # the recipe for fx = fy only
    tilted = zelkon.refine_pose(start, POINTS, one_f, f=800)
    assert np.linalg.norm(zelkon.rodrigues(F @ tilted[:, :3] @ R.T)) > 5e-3


def test_the_rows_agree_with_cv2():
    cv2 = pytest.importorskip("cv2", reason="python3-opencv is not installed")
    R = zelkon.rodrigues(RVEC)
    np.testing.assert_allclose(R, cv2.Rodrigues(RVEC)[0], atol=1e-15)
    dist = np.array([[-0.2, 0.05, 0.001, -0.0005, 0.01]])
    camera = zelkon.Camera.from_opencv(K, dist)
    projected, _ = cv2.projectPoints(POINTS.reshape(-1, 1, 3), RVEC, TVEC, K, dist)
    np.testing.assert_allclose(camera.project(POINTS @ R.T + TVEC), projected.reshape(-1, 2),
                               atol=1e-9)
    ok, rvec, tvec = cv2.solvePnP(POINTS.reshape(-1, 1, 3), projected, K, dist)
    r = zelkon.estimate_absolute_pose(POINTS.reshape(-1, 1, 3), projected, camera=camera,
                                      max_error=1.0)
    assert ok and r.success
    np.testing.assert_allclose(zelkon.rodrigues(r.R), rvec.ravel(), atol=1e-6)
    np.testing.assert_allclose(r.t, tvec.ravel(), atol=1e-6)
