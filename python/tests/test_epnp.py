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
    r = zelkon.epnp(X, uv, fx=800, fy=800, cx=320, cy=240)
    np.testing.assert_allclose(r.R, R, atol=1e-9)
    np.testing.assert_allclose(r.t, t, atol=1e-8)
    e = zelkon.Epnp()
    e.set_internal_parameters(fx=800, fy=800, cx=320, cy=240)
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
        zelkon.epnp(np.zeros((3, 3)), np.zeros((3, 2)), fx=1, fy=1, cx=0, cy=0)
    assert math.isnan(zelkon.ZPanoEPnP().compute_pose().error)


def test_intrinsics_are_keyword_only_and_any_order_is_the_same_camera():
    R, t = pose(7)
    X = points_in_front(12, R, t)
    uv = pixels(X, R, t, f=800.0, cx=320.0, cy=240.0)
    # The order that gave a pose 57 degrees off when the arguments were positional.
    with pytest.raises(TypeError):
        zelkon.epnp(X, uv, 320, 240, 800, 800)
    r = zelkon.epnp(X, uv, cx=320, cy=240, fx=800, fy=800)
    np.testing.assert_allclose(r.R, R, atol=1e-9)
    e = zelkon.Epnp()
    with pytest.raises(TypeError):
        e.set_internal_parameters(320, 240, 800, 800)
    e.set_internal_parameters(cx=320, cy=240, fx=800, fy=800)
    for p, q in zip(X, uv):
        e.add_correspondence(*p, *q)
    np.testing.assert_allclose(e.compute_pose().R, R, atol=1e-9)


def test_no_pose_is_nan_throughout():
    # Collinear world points leave the turn about their line free: no pose.
    X = np.column_stack([np.linspace(-1, 1, 8), np.zeros(8), np.full(8, 5.0)])
    uv = pixels(X, np.eye(3), np.zeros(3))
    for r in (zelkon.epnp(X, uv, fx=800, fy=800, cx=320, cy=240), zelkon.Epnp().compute_pose(),
              zelkon.ZPanoEPnP().compute_pose()):
        assert math.isnan(r.error)
        assert np.isnan(r.R).all() and np.isnan(r.t).all()


LIMIT = 59652323  # INT_MAX / 36: the most correspondences an EPnP object stores


@pytest.mark.parametrize("call", [
    lambda X, b: zelkon.epnp(X, b[:, :2], fx=800, fy=800, cx=320, cy=240),
    lambda X, b: zelkon.pano_epnp(X, b),
])
def test_more_points_than_an_estimator_stores_are_refused(call):
    # Broadcast views: the refusal comes before the rows are read, so nothing is allocated.
    X = np.broadcast_to(np.array([0.0, 0.0, 5.0]), (LIMIT + 1, 3))
    with pytest.raises(ValueError, match=str(LIMIT)):
        call(X, X)


@pytest.mark.parametrize("cls, obs", [(zelkon.Epnp, (320.0, 240.0)),
                                      (zelkon.ZPanoEPnP, (0.0, 0.0, 1.0))])
def test_the_estimator_objects_refuse_what_they_would_drop(cls, obs):
    e = cls()
    with pytest.raises(ValueError, match=str(LIMIT)):
        e.set_maximum_number_of_correspondences(LIMIT + 1)
    with pytest.raises(ValueError, match="n must be an integer in"):
        e.set_maximum_number_of_correspondences(-1)
    e.set_maximum_number_of_correspondences(8)
    e._stored = LIMIT  # as if full: the C++ object would store nothing more
    with pytest.raises(ValueError, match=str(LIMIT)):
        e.add_correspondence(1.0, 2.0, 5.0, *obs)
    e.reset_correspondences()
    assert e._stored == 0
    e.add_correspondence(1.0, 2.0, 5.0, *obs)
    assert e._stored == 1


def test_an_estimator_refuses_calls_while_it_computes_in_another_thread():
    # compute_pose runs without the GIL; adding to its arrays meanwhile would move them under
    # it, so any other call on the same object raises instead.
    import sys
    import threading
    R, t = pose(7)
    X = points_in_front(200000, R, t)
    uv = pixels(X, R, t)
    e = zelkon.Epnp()
    e.set_internal_parameters(fx=800, fy=800, cx=320, cy=240)
    for p, q in zip(X, uv):
        e.add_correspondence(*p, *q)
    refused = []
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        for _ in range(50):   # a loaded machine may run the whole call before this thread
            worker = threading.Thread(target=e.compute_pose)
            worker.start()
            while worker.is_alive() and not refused:
                try:
                    e.set_internal_parameters(fx=800, fy=800, cx=320, cy=240)
                except RuntimeError as error:
                    refused.append(str(error))
            worker.join()
            if refused:
                break
    finally:
        sys.setswitchinterval(old)
    assert refused and "another thread" in refused[0]
    np.testing.assert_allclose(e.compute_pose().R, R, atol=1e-9)
