import numpy as np
import pytest

import zelkon
from scene import pose, points_in_front


def rotation_error(A, B):
    return np.linalg.norm(A - B)


def test_p3p_finds_the_true_pose():
    R, t = pose(3)
    X = points_in_front(3, R, t)
    rays = X @ R.T + t
    poses = zelkon.p3p(rays, X)
    assert 1 <= len(poses) <= 4
    best = min(poses, key=lambda p: rotation_error(p.R, R))
    np.testing.assert_allclose(best.R, R, atol=1e-12)
    np.testing.assert_allclose(best.t, t, atol=1e-12)
    for p in poses:
        assert p.R.shape == (3, 3) and p.t.shape == (3,)
        np.testing.assert_allclose(p.R @ p.R.T, np.eye(3), atol=1e-12)
        # Every pose sees every point along its ray, in front.
        x = X @ p.R.T + p.t
        cos = np.sum(x * rays, axis=1) / np.linalg.norm(x, axis=1) / np.linalg.norm(rays, axis=1)
        np.testing.assert_allclose(cos, 1.0, atol=1e-12)


def test_p3p_from_pixels_and_all_around_bearings():
    R, t = pose(4)
    X = points_in_front(3, R, t)
    fx, fy, cx, cy = 800.0, 780.0, 320.0, 240.0
    x = X @ R.T + t
    u, v = cx + fx * x[:, 0] / x[:, 2], cy + fy * x[:, 1] / x[:, 2]
    rays = np.column_stack([(u - cx) / fx, (v - cy) / fy, np.ones(3)])
    assert any(np.allclose(p.R, R, atol=1e-9) and np.allclose(p.t, t, atol=1e-9)
               for p in zelkon.p3p(rays, X))
    # A point behind the camera: its bearing points backwards.
    X2 = X.copy()
    X2[2] = 2 * (-R.T @ t) - X2[2]  # mirrored through the camera centre
    rays2 = X2 @ R.T + t
    assert rays2[2, 2] < 0
    assert any(np.allclose(p.R, R, atol=1e-9) for p in zelkon.p3p(rays2, X2))


def test_p3p_degenerate_input_gives_no_pose():
    R, t = pose(5)
    X = points_in_front(3, R, t)
    rays = X @ R.T + t
    collinear = np.array([[0.0, 0, 5], [1, 1, 6], [2, 2, 7]])
    assert zelkon.p3p(rays, collinear) == []
    zero = rays.copy()
    zero[1] = 0
    assert zelkon.p3p(zero, X) == []
    bad = rays.copy()
    bad[0, 0] = np.nan
    assert zelkon.p3p(bad, X) == []


def test_p3p_validates_shapes():
    with pytest.raises(ValueError, match="rays"):
        zelkon.p3p(np.ones((4, 3)), np.ones((3, 3)))
    with pytest.raises(ValueError, match="points"):
        zelkon.p3p(np.ones((3, 3)), np.ones((3, 2)))
    with pytest.raises(TypeError):
        zelkon.p3p("rays", np.ones((3, 3)))
