import math

import numpy as np
import pytest

import zelkon
from scene import pose, points_in_front


def pixels(X, R, t, f=800.0, cx=320.0, cy=240.0):
    c = X @ R.T + t
    return np.column_stack([cx + f * c[:, 0] / c[:, 2], cy + f * c[:, 1] / c[:, 2]])


def test_epnp_recovers_the_pose_and_matches_the_class():
    R, t = pose(7)
    X = points_in_front(12, R, t)
    uv = pixels(X, R, t)
    r = zelkon.epnp(X, uv, 800, 800, 320, 240)
    np.testing.assert_allclose(r.R, R, atol=1e-9)
    np.testing.assert_allclose(r.t, t, atol=1e-8)
    e = zelkon.Epnp()
    e.set_internal_parameters(320, 240, 800, 800)
    for p, q in zip(X, uv):
        e.add_correspondence(*p, *q)
    c = e.compute_pose()
    np.testing.assert_array_equal(c.R, r.R)


def test_pano_epnp_with_points_behind_the_camera():
    R, t = pose(8)
    rng = np.random.default_rng(3)
    cam = rng.normal(size=(20, 3)) * 4
    X = (cam - t) @ R
    r = zelkon.pano_epnp(X, cam * rng.uniform(0.5, 2, (20, 1)))
    np.testing.assert_allclose(r.R, R, atol=1e-8)
    np.testing.assert_allclose(r.t, t, atol=1e-7)


def test_too_few_points():
    with pytest.raises(ValueError):
        zelkon.epnp(np.zeros((3, 3)), np.zeros((3, 2)), 1, 1, 0, 0)
    assert math.isnan(zelkon.ZPanoEPnP().compute_pose().error)
