import numpy as np
import pytest

import zelkon
from scene import pose, points_in_front


def project_minus_z(P, X, f):
    p = np.hstack([X, np.ones((len(X), 1))]) @ P.T
    return np.column_stack([f * p[:, 0] / -p[:, 2], f * p[:, 1] / -p[:, 2]])


def test_dlt_reproduces_the_image_points_and_leaves_inputs_alone():
    R, t = pose()
    X = points_in_front(20, R, t)
    P_true = np.hstack([R, t[:, None]])
    uv = project_minus_z(P_true, X, 1.0)
    X_before, uv_before = X.copy(), uv.copy()
    P = zelkon.dlt(X, uv)
    np.testing.assert_array_equal(X, X_before)
    np.testing.assert_array_equal(uv, uv_before)
    p = np.hstack([X, np.ones((20, 1))]) @ P.T
    np.testing.assert_allclose(p[:, :2] / p[:, 2:], uv, atol=1e-9)


def test_dlt_inplace_centres_the_arrays():
    R, t = pose()
    X = points_in_front(12, R, t)
    uv = project_minus_z(np.hstack([R, t[:, None]]), X, 1.0)
    cols = [np.ascontiguousarray(c) for c in (uv[:, 0], uv[:, 1], X[:, 0], X[:, 1], X[:, 2])]
    zelkon.dlt_inplace(*cols)
    for c in cols:
        assert abs(c.mean()) < 1e-12
    with pytest.raises(TypeError):
        zelkon.dlt_inplace(*(list(c.astype(np.float32)) for c in cols))


def test_projection_refinement_keeps_the_noise_free_projection():
    R, t = pose(3)
    X = points_in_front(30, R, t)
    # The refinements' pinhole camera looks along -z: flip the scene's z to match.
    F = np.diag([1.0, 1.0, -1.0])
    P = F @ np.hstack([R, t[:, None]])
    uv = project_minus_z(P, X, 800.0)
    np.testing.assert_allclose(zelkon.refine_projection(P / P[2, 3], X, uv, f=800.0), P / P[2, 3], atol=1e-6)


def test_pose_refinement_returns_a_rotation():
    R, t = pose(4)
    X = points_in_front(25, R, t)
    P = np.hstack([R, t[:, None]])
    bearings = X @ R.T + t
    out = zelkon.pano_refine_pose(P, X, bearings)
    np.testing.assert_allclose(out, P, atol=1e-7)
    np.testing.assert_allclose(out[:, :3] @ out[:, :3].T, np.eye(3), atol=1e-12)


@pytest.mark.parametrize("world, obs, error", [
    (np.zeros((5, 3)), np.zeros((5, 3)), ValueError),   # fewer than six
    (np.zeros((8, 3)), np.zeros((7, 3)), ValueError),   # mismatched counts
    (np.zeros((8, 2)), np.zeros((8, 3)), ValueError),   # wrong shape
    ("x", np.zeros((8, 3)), TypeError),
])
def test_refinement_validation(world, obs, error):
    with pytest.raises(error):
        zelkon.pano_refine_projection(np.eye(3, 4), world, obs)


def test_pose_refinement_pinhole_keeps_the_noise_free_pose():
    R, t = pose(5)
    X = points_in_front(20, R, t)
    # A half turn about x makes the camera look along -z, as the refinement expects.
    flip = np.diag([1.0, -1.0, -1.0])
    P = np.hstack([flip @ R, (flip @ t)[:, None]])
    uv = project_minus_z(P, X, 700.0)
    out = zelkon.refine_pose(P, X, uv, f=700.0)
    np.testing.assert_allclose(out, P, atol=1e-7)
    np.testing.assert_allclose(np.linalg.det(out[:, :3]), 1.0, atol=1e-12)


def test_pano_projection_refinement_keeps_the_noise_free_projection():
    R, t = pose(6)
    X = points_in_front(15, R, t)
    P = np.hstack([R, t[:, None]]) / t[2]   # positive scale to P[2, 3] = 1
    bearings = X @ R.T + t
    np.testing.assert_allclose(zelkon.pano_refine_projection(P, X, bearings), P, atol=1e-7)


def test_the_focal_length_is_keyword_only():
    R, t = pose(5)
    X = points_in_front(20, R, t)
    P = np.hstack([R, t[:, None]])
    uv = project_minus_z(P, X, 700.0)
    for refine in (zelkon.refine_pose, zelkon.refine_projection):
        with pytest.raises(TypeError):
            refine(P, X, uv, 700.0)


def test_an_opencv_pose_goes_through_the_minus_z_refinement_and_back():
    # The recipe of the docstrings: [F R | F t] with F = diag(1, -1, -1), observations
    # (u - cx, cy - v); the refined pose comes back by the same F.
    R, t = pose(9)
    X = points_in_front(20, R, t)
    c = X @ R.T + t
    fx, cx, cy = 800.0, 320.0, 240.0
    uv = np.column_stack([cx + fx * c[:, 0] / c[:, 2], cy + fx * c[:, 1] / c[:, 2]])
    F = np.diag([1.0, -1.0, -1.0])
    start = zelkon.euler_opk_to_matrix(0.01, -0.01, 0.01) @ R
    out = zelkon.refine_pose(np.hstack([F @ start, (F @ t)[:, None]]), X,
                             np.column_stack([uv[:, 0] - cx, cy - uv[:, 1]]), f=fx)
    np.testing.assert_allclose(F @ out[:, :3], R, atol=1e-7)
    np.testing.assert_allclose(F @ out[:, 3], t, atol=1e-6)


def rows(n, cols):
    """n rows of zeros without the memory: a broadcast view."""
    return np.broadcast_to(np.zeros(cols), (n, cols))


# The limits of the refinements: their search sizes its work array in C ints.
ENTRIES, POSE = 89478483, 153391686


@pytest.mark.parametrize("refine, cols, limit", [
    (lambda P, X, o: zelkon.refine_projection(P, X, o, f=800.0), 2, ENTRIES),
    (zelkon.pano_refine_projection, 3, ENTRIES),
    (lambda P, X, o: zelkon.refine_pose(P, X, o, f=800.0), 2, POSE),
    (zelkon.pano_refine_pose, 3, POSE),
])
def test_refinements_refuse_more_points_than_their_search_holds(refine, cols, limit):
    with pytest.raises(ValueError, match=str(limit)):
        refine(np.eye(3, 4), rows(limit + 1, 3), rows(limit + 1, cols))


def test_dlt_refuses_more_points_than_it_copies():
    n = 100000001
    with pytest.raises(ValueError, match="100000000"):
        zelkon.dlt(rows(n, 3), rows(n, 2))
    # A writable view of one value repeated: the length is refused before the layout.
    big = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(n,), strides=(0,), writeable=True)
    with pytest.raises(ValueError, match="100000000"):
        zelkon.dlt_inplace(big, big, big, big, big)
