import numpy as np
import pytest

import zelkon
from scene import pose, points_in_front


def test_absolute_orientation_recovers_a_similarity():
    rng = np.random.default_rng(5)
    src = rng.uniform(-1, 1, (10, 3))
    R = zelkon.euler_opk_to_matrix(0.3, -0.2, 0.8)
    t = np.array([1.0, -2.0, 0.5])
    dst = 2.5 * src @ R.T + t
    r = zelkon.absolute_orientation(src, dst)
    assert abs(r.scale - 2.5) < 1e-5
    np.testing.assert_allclose(r.R, R, atol=1e-5)
    np.testing.assert_allclose(r.t, t, atol=1e-4)
    assert r.residuals.shape == (10, 3)


def test_absolute_orientation_validation():
    with pytest.raises(ValueError):
        zelkon.absolute_orientation(np.zeros((4, 3)), np.zeros((5, 3)))
    bad = np.ones((4, 3))
    bad[0, 0] = np.nan
    with pytest.raises(ValueError):
        zelkon.absolute_orientation(bad, np.ones((4, 3)))


@pytest.mark.parametrize("solver", [zelkon.p3p_fischler, zelkon.p3p_grunert])
def test_p3p_finds_the_true_pose(solver):
    R, t = pose(2)
    X = points_in_front(3, R, t)
    rays = X @ R.T + t
    C = -R.T @ t
    sols = solver(rays, X)
    assert sols, "no solution"
    best = min(sols, key=lambda s: np.abs(s.R - R).max())
    np.testing.assert_allclose(best.R, R, atol=1e-4)
    np.testing.assert_allclose(best.C, C, atol=1e-3)


def test_p3p_shape_is_checked():
    with pytest.raises(ValueError):
        zelkon.p3p_fischler(np.zeros((4, 3)), np.zeros((3, 3)))
