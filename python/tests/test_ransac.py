import numpy as np
import pytest

import zelkon
from scene import pose, points_in_front


def test_ransac_p3p_with_outliers():
    R, t = pose(6)
    n = 60
    X = points_in_front(n, R, t)
    rays = X @ R.T + t
    rng = np.random.default_rng(9)
    outliers = rng.choice(n, 20, replace=False)
    rays[outliers] = rng.normal(size=(20, 3)) + np.array([0, 0, 3.0])
    r = zelkon.ransac_p3p(X, rays)
    assert r.success
    np.testing.assert_allclose(r.R, R, atol=1e-4)
    np.testing.assert_allclose(r.C, -R.T @ t, atol=1e-3)
    expected = np.ones(n, bool)
    expected[outliers] = False
    assert r.num_inliers == expected.sum()
    np.testing.assert_array_equal(r.inliers, expected)
    # Reproducible: a second run gives the same answer.
    np.testing.assert_array_equal(zelkon.ransac_p3p(X, rays).R, r.R)


@pytest.mark.parametrize("kwargs", [{"threshold": float("nan")}, {"confidence": 1.5},
                                    {"max_iterations": 0}])
def test_ransac_p3p_validation(kwargs):
    with pytest.raises(ValueError):
        zelkon.ransac_p3p(np.zeros((5, 3)), np.ones((5, 3)), **kwargs)


@pytest.mark.parametrize("threshold", [np.pi / 2, 2.0, float("inf")])
def test_ransac_p3p_refuses_thresholds_of_a_quarter_turn(threshold):
    # A threshold in pixels (2.0) used to make every point an inlier.
    R, t = pose(6)
    X = points_in_front(30, R, t)
    with pytest.raises(ValueError, match="radians"):
        zelkon.ransac_p3p(X, X @ R.T + t, threshold=threshold)
