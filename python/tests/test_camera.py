import numpy as np
import pytest

import zelkon


def test_cam_tran_both_overloads():
    R, t = np.eye(3), np.array([1.0, 2.0, 3.0])
    centred = zelkon.cam_tran(R, t, f=500, width=640, height=480)
    np.testing.assert_allclose(centred.mv[:3, :3], R)
    np.testing.assert_allclose(centred.mv[:3, 3], t)
    shifted = zelkon.cam_tran(R, t, f=500, width=640, height=480, cx=10, cy=5)
    np.testing.assert_allclose(shifted.p[0, 2], -0.0296875, atol=1e-12)
    with pytest.raises(ValueError):
        zelkon.cam_tran(R, t, f=500, width=640, height=480, cx=10)


def test_composite_then_decomposite():
    K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])
    R = zelkon.euler_opk_to_matrix(0.1, 0.2, 0.3)
    t = np.array([0.5, -1.0, 4.0])
    P = zelkon.composite_p(K, R, t)
    f = zelkon.decomposite_p(P)
    np.testing.assert_allclose(f.K @ np.hstack([f.R, f.t[:, None]]), P, atol=1e-9)


def test_add_trans_to_cam_keeps_the_view():
    R = zelkon.euler_opk_to_matrix(0.3, -0.2, 0.1)
    t = np.array([1.0, 0.0, 2.0])
    R2 = zelkon.euler_opk_to_matrix(-0.5, 0.4, 1.0)
    t2 = np.array([0.2, 0.3, -0.4])
    s = 2.5
    moved = zelkon.add_trans_to_cam(R, t, s, R2, t2)
    X = np.array([0.3, -0.7, 5.0])
    np.testing.assert_allclose(moved.R @ (s * R2 @ X + t2) + moved.t, s * (R @ X + t), atol=1e-12)
