"""Two-view geometry: relative_pose_5pt, estimate_relative_pose and its bearings form,
estimate_homography, estimate_fundamental and decompose_homography."""
import numpy as np
import pytest

import zelkon

F, CX, CY = 800.0, 320.0, 240.0


def rotation_error_deg(A, B):
    M = A @ B.T
    s = 0.5 * np.linalg.norm([M[2, 1] - M[1, 2], M[0, 2] - M[2, 0], M[1, 0] - M[0, 1]])
    return np.degrees(np.arctan2(s, 0.5 * (np.trace(M) - 1)))


def direction_error_deg(a, b):
    return np.degrees(np.arctan2(np.linalg.norm(np.cross(a, b)), a @ b))


def two_views(n=200, outliers=0.3, noise=0.0, seed=1, plane=False):
    """Camera 2 about 0.7 from camera 1, points 4 to 8 in front; outliers are random pixels
    in image 2 moved far from the truth."""
    rng = np.random.default_rng(seed)
    R = zelkon.euler_opk_to_matrix(*rng.uniform(-0.1, 0.1, 3))
    C = np.array([0.7, 0.1, 0.05])
    t = -R @ C
    uv1 = np.column_stack([rng.uniform(0, 640, 4 * n), rng.uniform(0, 480, 4 * n)])
    rays = np.column_stack([(uv1[:, 0] - CX) / F, (uv1[:, 1] - CY) / F, np.ones(4 * n)])
    depth = 6.0 / (1.0 - 0.2 * rays[:, 0]) if plane else rng.uniform(4, 8, 4 * n)
    X = rays * depth[:, None]
    x2 = X @ R.T + t
    uv2 = np.column_stack([F * x2[:, 0] / x2[:, 2] + CX, F * x2[:, 1] / x2[:, 2] + CY])
    keep = (uv2[:, 0] > 0) & (uv2[:, 0] < 640) & (uv2[:, 1] > 0) & (uv2[:, 1] < 480)
    uv1, uv2, X = uv1[keep][:n], uv2[keep][:n], X[keep][:n]
    uv1 = uv1 + np.clip(rng.normal(scale=noise, size=uv1.shape), -2 * noise, 2 * noise)
    uv2 = uv2 + np.clip(rng.normal(scale=noise, size=uv2.shape), -2 * noise, 2 * noise)
    bad = rng.choice(n, int(outliers * n), replace=False)
    angle = rng.uniform(0, 2 * np.pi, bad.size)
    uv2[bad] += rng.uniform(60, 150, (bad.size, 1)) * np.column_stack([np.cos(angle), np.sin(angle)])
    clean = np.ones(n, bool)
    clean[bad] = False
    return R, t / np.linalg.norm(t), uv1, uv2, X, clean


CAMERA = zelkon.Camera("PINHOLE", [F, F, CX, CY])


def bearings(uv):
    return np.column_stack([(uv[:, 0] - CX) / F, (uv[:, 1] - CY) / F, np.ones(len(uv))])


def test_relative_pose_5pt_returns_the_true_pose():
    R, t, uv1, uv2, _, _ = two_views(n=5, outliers=0.0, seed=4)
    poses = zelkon.relative_pose_5pt(bearings(uv1), bearings(uv2))
    assert 1 <= len(poses) <= 10
    best = min(max(rotation_error_deg(p.R, R), direction_error_deg(p.t, t)) for p in poses)
    assert best < 1e-6
    for p in poses:
        np.testing.assert_allclose(p.R @ p.R.T, np.eye(3), atol=1e-12)
        assert abs(np.linalg.norm(p.t) - 1) < 1e-12
    assert zelkon.relative_pose_5pt(np.zeros((5, 3)), bearings(uv2)) == []
    with pytest.raises(ValueError):
        zelkon.relative_pose_5pt(np.zeros((4, 3)), np.zeros((4, 3)))


def test_estimate_relative_pose_recovers_pose_and_inliers():
    R, t, uv1, uv2, _, clean = two_views(noise=0.0)
    r = zelkon.estimate_relative_pose(uv1, uv2, camera1=CAMERA, max_error=0.5)
    assert r.success and r.message == ""
    assert rotation_error_deg(r.R, R) < 1e-6
    assert direction_error_deg(r.t, t) < 1e-5
    assert r.inliers.dtype == np.bool_
    np.testing.assert_array_equal(r.inliers, clean)
    assert r.inlier_count == clean.sum() and r.iterations >= 1 and r.rms < 1e-6
    # camera2 defaults to camera1; the same seed gives the same result.
    again = zelkon.estimate_relative_pose(uv1, uv2, camera1=CAMERA, camera2=CAMERA, max_error=0.5)
    np.testing.assert_array_equal(again.R, r.R)
    np.testing.assert_array_equal(again.t, r.t)
    assert "RelativePoseResult(success=True" in repr(r)


def test_estimate_relative_pose_bearings_uses_angles():
    R, t, uv1, uv2, _, clean = two_views(noise=0.0, seed=2)
    r = zelkon.estimate_relative_pose_bearings(2.0 * bearings(uv1), bearings(uv2), max_error=0.5 / F)
    assert r.success
    assert rotation_error_deg(r.R, R) < 1e-6
    np.testing.assert_array_equal(r.inliers, clean)
    with pytest.raises(TypeError):  # max_error is required for bearings
        zelkon.estimate_relative_pose_bearings(bearings(uv1), bearings(uv2))


def test_relative_pose_through_a_distorting_camera():
    cam = zelkon.Camera("OPENCV", [F, F, CX, CY, -0.2, 0.05, 0.001, 0.0, 0.0])
    R, t, _, _, X, clean = two_views(noise=0.0, seed=5)
    x2 = X @ R.T - R @ np.array([0.7, 0.1, 0.05])
    uv1, uv2 = cam.project(X), cam.project(x2)
    r = zelkon.estimate_relative_pose(uv1, uv2, camera1=cam, max_error=0.5)
    assert r.success
    assert rotation_error_deg(r.R, R) < 1e-6
    assert direction_error_deg(r.t, t) < 1e-5


def test_pure_rotation_is_not_a_pose():
    rng = np.random.default_rng(3)
    R = zelkon.euler_opk_to_matrix(0.05, -0.1, 0.08)
    b1 = np.column_stack([rng.uniform(-0.3, 0.3, 100), rng.uniform(-0.3, 0.3, 100), np.ones(100)])
    x2 = b1 @ R.T
    uv1 = np.column_stack([F * b1[:, 0] + CX, F * b1[:, 1] + CY])
    uv2 = np.column_stack([F * x2[:, 0] / x2[:, 2] + CX, F * x2[:, 1] / x2[:, 2] + CY])
    r = zelkon.estimate_relative_pose(uv1, uv2, camera1=CAMERA)
    assert not r.success
    assert "pure rotation" in r.message
    assert r.inliers.shape == (100,) and not r.inliers.any()


@pytest.mark.parametrize("call, error", [
    (lambda u1, u2: zelkon.estimate_relative_pose(u1[:4], u2[:4], camera1=CAMERA), ValueError),
    (lambda u1, u2: zelkon.estimate_relative_pose(u1, u2[:-1], camera1=CAMERA), ValueError),
    (lambda u1, u2: zelkon.estimate_relative_pose(u1, u2, camera1=CAMERA, max_error=-1), ValueError),
    (lambda u1, u2: zelkon.estimate_relative_pose(u1, u2, camera1=CAMERA, confidence=1.0), ValueError),
    (lambda u1, u2: zelkon.estimate_relative_pose(u1, u2, camera1=CAMERA, max_iterations=0), ValueError),
    (lambda u1, u2: zelkon.estimate_relative_pose(u1, u2, camera1=None), TypeError),
    (lambda u1, u2: zelkon.estimate_relative_pose(u1, u2, camera1=CAMERA, camera2="pinhole"), TypeError),
    (lambda u1, u2: zelkon.estimate_relative_pose(np.where(u1 > 300, np.nan, u1), u2, camera1=CAMERA),
     ValueError),
])
def test_relative_pose_refuses_bad_input(call, error):
    _, _, uv1, uv2, _, _ = two_views(n=30)
    with pytest.raises(error):
        call(uv1, uv2)


def test_estimate_homography_of_a_plane():
    R, t, uv1, uv2, X, clean = two_views(n=150, outliers=0.3, plane=True, seed=6)
    r = zelkon.estimate_homography(uv1, uv2, max_error=0.5)
    assert r.success and r.message == ""
    np.testing.assert_array_equal(r.inliers, clean)
    h = np.column_stack([uv1, np.ones(len(uv1))]) @ r.H.T
    np.testing.assert_allclose(h[clean, :2] / h[clean, 2:], uv2[clean], atol=1e-6)
    assert r.H[2, 2] == pytest.approx(1.0)
    with pytest.raises(ValueError):
        zelkon.estimate_homography(uv1[:3], uv2[:3])


def test_decompose_homography_holds_the_motion():
    R, t, uv1, uv2, X, clean = two_views(n=150, outliers=0.0, plane=True, seed=7)
    H = zelkon.estimate_homography(uv1, uv2, max_error=0.5).H
    motions = zelkon.decompose_homography(H, camera1=CAMERA)
    assert 1 <= len(motions) <= 4
    best = min(max(rotation_error_deg(m.R, R), direction_error_deg(m.t, t)) for m in motions)
    assert best < 1e-5
    assert all(m.normal[2] > 0 for m in motions)
    assert zelkon.decompose_homography(np.eye(3), camera1=CAMERA) == []


def test_estimate_fundamental_fits_the_epipolar_geometry():
    R, t, uv1, uv2, X, clean = two_views(n=200, outliers=0.3, seed=8)
    r = zelkon.estimate_fundamental(uv1, uv2, max_error=0.5)
    assert r.success
    assert abs(np.linalg.det(r.F)) < 1e-12
    assert np.linalg.norm(r.F) == pytest.approx(1.0)
    x1 = np.column_stack([uv1, np.ones(len(uv1))])
    x2 = np.column_stack([uv2, np.ones(len(uv2))])
    algebraic = np.einsum("ij,jk,ik->i", x2, r.F, x1)
    assert np.all(np.abs(algebraic[clean]) < 1e-6)
    assert r.inliers[clean].all()
    with pytest.raises(ValueError):
        zelkon.estimate_fundamental(uv1[:6], uv2[:6])
