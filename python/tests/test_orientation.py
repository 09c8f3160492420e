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
    good = np.random.default_rng(3).uniform(-1, 1, (4, 3))
    bad = good.copy()
    bad[0, 0] = np.nan
    with pytest.raises(ValueError, match="non-finite coordinate"):
        zelkon.absolute_orientation(bad, good)
    with pytest.raises(ValueError, match="source points coincide"):
        zelkon.absolute_orientation(np.ones((4, 3)), good)
    with pytest.raises(ValueError, match="target points coincide"):
        zelkon.absolute_orientation(good, np.full((4, 3), 1e7), with_scale=False)
    with pytest.raises(ValueError, match="at least 3 rows"):
        zelkon.absolute_orientation(good[:2], good[:2])


def _svd_fit(src, dst):
    """Umeyama's least-squares similarity by numpy's SVD, centred in float64."""
    ms, mt = src.mean(axis=0), dst.mean(axis=0)
    a, b = src - ms, dst - mt
    U, S, Vt = np.linalg.svd(b.T @ a)
    d = np.sign(np.linalg.det(U @ Vt))
    D = np.diag([1.0, 1.0, d])
    R = U @ D @ Vt
    s = (S * np.diag(D)).sum() / (a * a).sum()
    return s, R, mt - s * R @ ms


def test_absolute_orientation_far_from_the_origin():
    # Geo-referencing: survey coordinates 5e5 m from the origin, 1.7 mm noise. The fit is
    # the float64 least-squares estimate (it was off by hundreds of metres in single precision).
    rng = np.random.default_rng(11)
    R = zelkon.euler_opk_to_matrix(0.1, -0.3, 2.0)
    t = np.array([5e5, 4.2e6, 120.0])
    src = rng.uniform(-100, 100, (50, 3))
    dst = 1.0003 * src @ R.T + t + rng.normal(0, 0.0017, (50, 3))
    src += np.array([3e5, 5e5, 0.0])
    dst_t = t - 1.0003 * R @ np.array([3e5, 5e5, 0.0])
    r = zelkon.absolute_orientation(src, dst)
    s, Re, te = _svd_fit(src, dst)
    assert abs(r.scale - s) < 1e-10
    np.testing.assert_allclose(r.R, Re, atol=1e-10)
    np.testing.assert_allclose(r.t, te, atol=1e-3)
    assert np.linalg.norm(r.t - dst_t) < 5.0
    assert 0.001 < r.rms < 0.004
    np.testing.assert_allclose(r.residuals, dst - (r.scale * src @ r.R.T + r.t), atol=1e-8)
    assert r.quaternion.shape == (4,) and r.quaternion[0] >= 0


def test_absolute_orientation_of_tiny_coordinates():
    # Finite input 1e-300 from the origin is no longer taken for non-finite.
    A = np.array([[1.0, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1], [2, -1, 0.5]])
    r = zelkon.absolute_orientation(A * 1e-300, 2 * A * 1e-300)
    assert abs(r.scale - 2) < 1e-14
    np.testing.assert_allclose(r.R, np.eye(3), atol=1e-14)
    assert np.all(np.abs(r.t) < 1e-312)


def test_absolute_orientation_without_scale_takes_two_pairs():
    src = np.array([[0.0, 0, 0], [1, 2, 3]])
    r = zelkon.absolute_orientation(src, src + 5, with_scale=False)
    assert r.scale == 1.0
    assert r.rms < 1e-14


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
