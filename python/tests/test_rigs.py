"""Multi-camera rigs: gp3p, estimate_generalized_absolute_pose, refine_generalized_absolute_pose."""
import numpy as np
import pytest

import zelkon

F = 800.0


def rotation(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    K = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(angle) * K + (1 - np.cos(angle)) * K @ K


def ring_rig(m, radius=0.3):
    """m pinhole cameras on a ring, camera c looking out at azimuth 2 pi c / m."""
    Rs, ts = [], []
    for c in range(m):
        a = 2 * np.pi * c / m
        z = np.array([np.cos(a), np.sin(a), 0.0])
        y = np.array([0.0, 0.0, -1.0])
        R = np.vstack([np.cross(y, z), y, z])
        Rs.append(R)
        ts.append(-R @ (radius * z))
    cameras = [zelkon.Camera("PINHOLE", [F, F, 320, 240]) for _ in range(m)]
    return cameras, np.array(Rs), np.array(ts)


def rig_scene(m, n, outliers=0.0, noise=0.0, seed=0):
    rng = np.random.default_rng(seed)
    cameras, Rc, tc = ring_rig(m)
    R = rotation(rng.normal(size=3), rng.uniform(0, np.pi))
    t = rng.uniform(-1, 1, 3)
    index = rng.integers(0, m, n)
    world, pixels = np.zeros((n, 3)), np.zeros((n, 2))
    for k in range(n):
        c = index[k]
        u, v, z = rng.uniform(0, 640), rng.uniform(0, 480), rng.uniform(4, 8)
        xc = np.array([(u - 320) / F * z, (v - 240) / F * z, z])
        xr = Rc[c].T @ (xc - tc[c])
        world[k] = R.T @ (xr - t)
        pixels[k] = [u, v] + rng.normal(0, noise, 2) if noise else [u, v]
        if rng.uniform() < outliers:
            pixels[k] = [rng.uniform(0, 640), rng.uniform(0, 480)]
    return dict(world=world, pixels=pixels, index=index, cameras=cameras, Rc=Rc, tc=tc, R=R, t=t)


def angle(Ra, Rb):
    return np.arccos(np.clip((np.trace(Ra @ Rb.T) - 1) / 2, -1, 1))


def test_gp3p_finds_the_true_pose_and_central_rigs_match_p3p():
    rng = np.random.default_rng(3)
    for spread in (1.0, 0.0):
        R = rotation(rng.normal(size=3), 1.0)
        t = rng.uniform(-1, 1, 3)
        origins = rng.uniform(-spread, spread, (3, 3)) if spread else np.tile(rng.normal(size=3), (3, 1))
        directions = rng.normal(size=(3, 3))
        Q = origins + rng.uniform(2, 6, (3, 1)) * directions / np.linalg.norm(directions, axis=1)[:, None]
        points = (Q - t) @ R
        poses = zelkon.gp3p(origins, directions, points)
        assert 1 <= len(poses) <= 8
        assert min(np.abs(p.R - R).max() + np.abs(p.t - t).max() for p in poses) < 1e-9
        if not spread:
            cam = zelkon.p3p(directions, points)
            assert len(cam) == len(poses)
            for a, b in zip(poses, cam):
                np.testing.assert_array_equal(a.R, b.R)
                np.testing.assert_allclose(a.t, b.t + origins[0], rtol=0, atol=1e-15)
    assert zelkon.gp3p(np.zeros((3, 3)), np.zeros((3, 3)), np.eye(3)) == []
    with pytest.raises(ValueError):
        zelkon.gp3p(np.zeros((2, 3)), np.eye(3), np.eye(3))


def test_estimate_finds_the_rig_pose_through_outliers():
    s = rig_scene(4, 300, outliers=0.5, noise=1.0, seed=1)
    r = zelkon.estimate_generalized_absolute_pose(
        s["world"], s["pixels"], s["index"], cameras=s["cameras"], camera_from_rig_R=s["Rc"],
        camera_from_rig_t=s["tc"], max_error=2.0)
    assert r.success, r.message
    assert angle(r.R, s["R"]) < np.radians(0.3)
    assert r.inliers.shape == (300,) and r.inliers.dtype == np.bool_
    assert r.inlier_count == r.inliers.sum() and 0 < r.rms < 2.0
    assert r.covariance.shape == (6, 6)
    assert np.all(np.linalg.eigvalsh(r.covariance) > 0)
    refined = zelkon.refine_generalized_absolute_pose(
        s["world"][r.inliers], s["pixels"][r.inliers], s["index"][r.inliers], r.R, r.t,
        cameras=s["cameras"], camera_from_rig_R=s["Rc"], camera_from_rig_t=s["tc"], loss="huber",
        loss_scale=2.0)
    assert angle(refined.R, s["R"]) < np.radians(0.3) and refined.rms < 2.0


def test_one_camera_rig_equals_the_single_camera_call():
    s = rig_scene(1, 150, outliers=0.3, noise=0.5, seed=2)
    cameras, Rc, tc = [s["cameras"][0]], np.eye(3)[None], np.zeros((1, 3))
    r = zelkon.estimate_generalized_absolute_pose(
        s["world"], s["pixels"], np.zeros(150, int), cameras=cameras, camera_from_rig_R=Rc,
        camera_from_rig_t=tc, max_error=2.0)
    single = zelkon.estimate_absolute_pose(s["world"], s["pixels"], camera=cameras[0], max_error=2.0)
    assert r.success and single.success
    np.testing.assert_array_equal(r.inliers, single.inliers)
    np.testing.assert_allclose(r.R, single.R, atol=1e-12)
    np.testing.assert_allclose(r.t, single.t, atol=1e-10)


def test_bad_input_raises_naming_the_argument():
    s = rig_scene(2, 20, seed=4)
    kw = dict(cameras=s["cameras"], camera_from_rig_R=s["Rc"], camera_from_rig_t=s["tc"])
    with pytest.raises(ValueError, match="camera_index"):
        zelkon.estimate_generalized_absolute_pose(s["world"], s["pixels"], s["index"] + 5, **kw)
    with pytest.raises(TypeError, match="camera_index"):
        zelkon.estimate_generalized_absolute_pose(s["world"], s["pixels"], s["index"] * 1.0, **kw)
    with pytest.raises(ValueError, match="camera_from_rig_R"):
        zelkon.estimate_generalized_absolute_pose(
            s["world"], s["pixels"], s["index"], cameras=s["cameras"], camera_from_rig_R=np.eye(3),
            camera_from_rig_t=s["tc"])
    bad = s["Rc"].copy()
    bad[1, 0, 0] = 3.0
    with pytest.raises(ValueError, match="not a rotation"):
        zelkon.estimate_generalized_absolute_pose(
            s["world"], s["pixels"], s["index"], cameras=s["cameras"], camera_from_rig_R=bad,
            camera_from_rig_t=s["tc"])
    with pytest.raises(TypeError, match="cameras"):
        zelkon.estimate_generalized_absolute_pose(
            s["world"], s["pixels"], s["index"], cameras=[1, 2], camera_from_rig_R=s["Rc"],
            camera_from_rig_t=s["tc"])
    with pytest.raises(ValueError, match="max_iterations"):
        zelkon.estimate_generalized_absolute_pose(s["world"], s["pixels"], s["index"], max_iterations=0, **kw)
    with pytest.raises(ValueError, match="max_error"):
        zelkon.estimate_generalized_absolute_pose(s["world"], s["pixels"], s["index"], max_error=-1.0, **kw)
    w = s["world"].copy()
    w[3, 1] = np.nan
    with pytest.raises(ValueError, match="world point"):
        zelkon.refine_generalized_absolute_pose(w, s["pixels"], s["index"], s["R"], s["t"], **kw)
    with pytest.raises(ValueError, match="loss"):
        zelkon.refine_generalized_absolute_pose(s["world"], s["pixels"], s["index"], s["R"], s["t"],
                                                loss="l1", **kw)
