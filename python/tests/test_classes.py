import numpy as np

import zelkon
from scene import pose, points_in_front


def test_abs_orien_class_matches_the_function():
    rng = np.random.default_rng(1)
    src = rng.uniform(-1, 1, (6, 3))
    dst = 1.5 * src + 0.25
    o = zelkon.ZAbsOrien()
    assert o.DoAbsOrien(src, dst)
    f = zelkon.absolute_orientation(src, dst)
    # The function works in double precision, the class on single-precision points.
    np.testing.assert_allclose(o.rotation, f.R, atol=1e-6)
    assert abs(o.scale - f.scale) < 1e-6
    assert o.Dump().count("\n") == 6
    bad = src.copy()
    bad[0, 0] = np.nan
    scale = o.scale
    assert not o.DoAbsOrien(bad, dst)
    assert o.scale == scale   # the earlier result is kept


def test_solver_classes_match_the_functions():
    R, t = pose(2)
    X = points_in_front(3, R, t)
    rays = X @ R.T + t
    s = zelkon.ZFischlerSolver(rays, X)
    assert s.Solve() == s.GetRNum() == len(zelkon.p3p_fischler(rays, X))
    Rf, Cf = s.GetPHRCHorn(0)
    np.testing.assert_array_equal(Rf, zelkon.p3p_fischler(rays, X)[0].R)
    assert s.GetPHRCHorn(99) is None
    assert s.GetRCFischler(0) is not None
    g = zelkon.ZGrunertSolver(rays, X)
    assert g.Solve() == g.solutions.shape[0]


def test_three_point_quaternions_are_active_and_centres_are_centres():
    # The documented convention: x = R (X - C), and the quaternion turns v into q v q*,
    # which is the transpose of quat_to_matrix's matrix.
    R = zelkon.euler_opk_to_matrix(0.2, -0.3, 0.5)
    C = np.array([0.5, -1.0, 2.0])
    X = np.array([[1.0, 0, 8], [0, 1, 9], [-1, -1, 10]])
    s = zelkon.ZFischlerSolver((X - C) @ R.T, X)
    poses = [s.GetPHQCHorn(i) for i in range(s.Solve())]
    q, centre, Rq = min((p for p in poses if p is not None), key=lambda p: np.abs(p[1] - C).max())
    np.testing.assert_allclose(Rq, R, atol=1e-5)
    np.testing.assert_allclose(centre, C, atol=1e-4)
    np.testing.assert_allclose(zelkon.quat_to_matrix(q).T, Rq, atol=1e-12)
