"""bundle_adjust, read_colmap_text and write_colmap_text from Python."""
import numpy as np
import pytest

import zelkon


def look_at(C):
    z = -C / np.linalg.norm(C)
    x = np.cross([0.0, 0.0, 1.0], z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    R = np.vstack([x, y, z])
    return R, -R @ C


def scene(images=8, points=200, noise=1.0, seed=0):
    """Cameras on a ring around a cloud of radius 2; every camera sees every point."""
    rng = np.random.default_rng(seed)
    cam = zelkon.Camera("PINHOLE", [800.0, 800.0, 600.0, 450.0])
    Rs, ts = zip(*[look_at(np.array([6 * np.cos(a), 6 * np.sin(a), 1.5 * np.sin(3 * a)]))
                   for a in np.linspace(0, 2 * np.pi, images, endpoint=False)])
    R, t = np.array(Rs), np.array(ts)
    X = rng.uniform(-1.2, 1.2, (points, 3))
    obs = []
    for i in range(images):
        uv = cam.project(X @ R[i].T + t[i]) + rng.normal(0, noise, (points, 2))
        obs.append(np.column_stack([np.full(points, i), np.arange(points), uv]))
    return [cam], np.zeros(images, dtype=int), R, t, X, np.vstack(obs)


def perturbed(R, t, X, seed=1):
    rng = np.random.default_rng(seed)
    R2, t2 = R.copy(), t.copy()
    for i in range(1, len(R)):
        w = rng.normal(0, 1, 3)
        w *= np.radians(2) / np.linalg.norm(w)
        dR = zelkon.rodrigues(w) if hasattr(zelkon, "rodrigues") else _rodrigues(w)
        C = -R[i].T @ t[i] * (1 + rng.uniform(-0.04, 0.04))
        R2[i] = dR @ R[i]
        t2[i] = -R2[i] @ C
    return R2, t2, X + rng.normal(0, 0.05, X.shape)


def _rodrigues(w):
    a = np.linalg.norm(w)
    k = w / a
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(a) * K + (1 - np.cos(a)) * K @ K


def test_converges_and_returns_new_arrays():
    cams, ic, R, t, X, obs = scene()
    R0, t0, X0 = perturbed(R, t, X)
    kept = (R0.copy(), t0.copy(), X0.copy())
    r = zelkon.bundle_adjust(cams, ic, R0, t0, X0, obs)
    assert r.initial_rms > 5 and r.final_rms < 1.4
    assert r.R.shape == (8, 3, 3) and r.t.shape == (8, 3) and r.points.shape == (200, 3)
    assert np.array_equal(r.R[0], R0[0]) and np.array_equal(r.t[0], t0[0])  # the gauge
    for a, b in zip(kept, (R0, t0, X0)):
        assert np.array_equal(a, b)  # the inputs are untouched
    # The same through a structured array, and with threads on every core.
    dtype = [("image", "i4"), ("point", "i4"), ("u", "f8"), ("v", "f8")]
    rec = np.zeros(len(obs), dtype=dtype)
    rec["image"], rec["point"], rec["u"], rec["v"] = obs.T
    s = zelkon.bundle_adjust(cams, ic, R0, t0, X0, rec, threads=0)
    assert s.final_cost == pytest.approx(r.final_cost, rel=1e-9)


def test_options_reach_the_solver():
    cams, ic, R, t, X, obs = scene()
    R0, t0, X0 = perturbed(R, t, X)
    seen = []
    r = zelkon.bundle_adjust(cams, ic, R0, t0, X0, obs, refine_focal=True, loss="huber",
                             loss_scale=2.0, fixed_images=[0, 1], progress=lambda i, c: seen.append((i, c)))
    assert [i for i, _ in seen] == list(range(r.iterations + 1))
    assert seen[-1][1] == pytest.approx(r.final_cost)
    assert np.array_equal(r.R[1], R0[1])
    assert r.cameras[0].params[0] != 800.0 and r.cameras[0].params[2] == 600.0


def test_progress_true_prints_a_line_per_iteration(capsys):
    cams, ic, R, t, X, obs = scene(images=4, points=50)
    r = zelkon.bundle_adjust(cams, ic, *perturbed(R, t, X), obs, progress=True)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == r.iterations + 1 and lines[0].startswith("bundle_adjust: iteration 0 cost")


def test_progress_exception_propagates():
    cams, ic, R, t, X, obs = scene(images=4, points=50)

    def boom(i, c):
        raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="stop"):
        zelkon.bundle_adjust(cams, ic, *perturbed(R, t, X), obs, progress=boom)


@pytest.mark.parametrize("change, error, match", [
    (lambda a: a.update(observations=a["observations"][:0]), ValueError, "no observations"),
    (lambda a: a.update(image_camera=np.ones(8, dtype=int)), ValueError, "camera out of range"),
    (lambda a: a.update(t=a["t"][:-1]), ValueError, "t"),
    (lambda a: a["observations"].__setitem__((3, 1), 0.5), ValueError, "whole numbers"),
    (lambda a: a["observations"].__setitem__((3, 0), 99), ValueError, "image out of range"),
    (lambda a: a["points"].__setitem__((0, 0), np.nan), ValueError, "not finite"),
    (lambda a: a.update(cameras=["PINHOLE"]), TypeError, "zelkon.Camera"),
    (lambda a: a.update(loss="l1"), ValueError, "loss must be"),
    (lambda a: a.update(loss_scale=-1.0), ValueError, "loss scale"),
    (lambda a: a.update(fixed_images=[9]), ValueError, "fixed image"),
    (lambda a: a.update(threads=-1), ValueError, "threads"),
    (lambda a: a.update(progress="yes"), TypeError, "progress"),
])
def test_refusals(change, error, match):
    cams, ic, R, t, X, obs = scene(images=8, points=30)
    args = dict(cameras=cams, image_camera=ic, R=R, t=t, points=X, observations=obs.copy())
    change(args)
    with pytest.raises(error, match=match):
        zelkon.bundle_adjust(**args)


def test_colmap_text_round_trip(tmp_path):
    cams, ic, R, t, X, obs = scene(images=3, points=20)
    cams = [zelkon.Camera("PINHOLE", [780.0, 781.0, 600.0, 450.0])]
    model = zelkon.ColmapModel(cams, ic, R, t, X, obs, image_names=["a.jpg", "b.jpg", "c.jpg"])
    zelkon.write_colmap_text(str(tmp_path), model)
    back = zelkon.read_colmap_text(str(tmp_path))
    assert back.image_names == ["a.jpg", "b.jpg", "c.jpg"]
    assert list(back.image_ids) == [1, 2, 3] and list(back.point_ids) == list(range(1, 21))
    np.testing.assert_allclose(back.R, R, atol=1e-12)
    np.testing.assert_allclose(back.points, X, atol=1e-12)
    np.testing.assert_allclose(back.observations, obs, atol=1e-9)
    np.testing.assert_allclose(back.cameras[0].params, cams[0].params, atol=1e-12)
    # COLMAP's file holds the principal point half a pixel further.
    line = [l for l in (tmp_path / "cameras.txt").read_text().splitlines() if not l.startswith("#")][0]
    assert line.split()[1:7] == ["PINHOLE", "1201", "901", "780", "781", "600.5"]


def test_colmap_text_errors(tmp_path):
    with pytest.raises(ValueError, match="cameras.txt: cannot be opened"):
        zelkon.read_colmap_text(str(tmp_path))
    (tmp_path / "cameras.txt").write_text("1 FOV 640 480 500 320 240 0.9\n")
    with pytest.raises(ValueError, match=r"cameras.txt:1: unknown camera model 'FOV'"):
        zelkon.read_colmap_text(str(tmp_path))
    cams, ic, R, t, X, obs = scene(images=2, points=5)
    with pytest.raises(ValueError, match="white space"):
        zelkon.write_colmap_text(str(tmp_path), zelkon.ColmapModel(cams, ic, R, t, X, obs, image_names=["a b", "c"]))


def test_a_colmap_model_read_adjusted_and_written(tmp_path):
    """COLMAP's own kind of file (SIMPLE_RADIAL, COLMAP's half-pixel convention) end to end."""
    cams, ic, R, t, X, obs = scene(images=5, points=60, noise=0.5)
    (tmp_path / "cameras.txt").write_text("7 SIMPLE_RADIAL 1201 901 800 600.5 450.5 0\n")
    with open(tmp_path / "images.txt", "w") as f:
        for i in range(5):
            q = zelkon.matrix_to_quat(R[i].T)  # Zelkon's quaternion of R^T is COLMAP's of R
            f.write(f"{i + 1} {' '.join(repr(v) for v in q)} {' '.join(repr(v) for v in t[i])} 7 v{i}.png\n")
            rows = obs[obs[:, 0] == i]
            f.write(" ".join(f"{u + 0.5!r} {v + 0.5!r} {int(p) + 1}" for _, p, u, v in rows) + "\n")
    with open(tmp_path / "points3D.txt", "w") as f:
        for j in range(60):
            track = " ".join(f"{i + 1} {j}" for i in range(5))
            f.write(f"{j + 1} {' '.join(repr(v) for v in X[j])} 1 2 3 0.5 {track}\n")
    model = zelkon.read_colmap_text(str(tmp_path))
    np.testing.assert_allclose(model.R, R, atol=1e-12)
    np.testing.assert_allclose(model.observations, obs, atol=1e-9)
    assert repr(model.cameras[0]).startswith('Camera("SIMPLE_RADIAL"')
    r = zelkon.bundle_adjust(model.cameras, model.image_camera, model.R, model.t, model.points,
                             model.observations, refine_focal=True, refine_distortion=True)
    assert r.final_rms < 1.0
    model.cameras, model.R, model.t, model.points = r.cameras, r.R, r.t, r.points
    out = tmp_path / "out"
    out.mkdir()
    zelkon.write_colmap_text(str(out), model)
    again = zelkon.read_colmap_text(str(out))
    np.testing.assert_allclose(again.points, r.points, atol=1e-12)
    assert list(again.camera_ids) == [7] and list(again.camera_widths) == [1201]
