"""zelkon.reconstruct on a small synthetic scene (features made up, so no photographs and no
SIFT): matching, verification, tracks, initialisation, registration and adjustment give the
true cameras back up to a similarity, the same model from the same seed, and refusals."""
import os

import numpy as np
import pytest

import zelkon

cv2 = pytest.importorskip("cv2")
from zelkon import compare_models  # noqa: E402
from zelkon import reconstruct as rec  # noqa: E402
from scene import look_at  # noqa: E402


def synthetic_features(images=10, points=400, noise=0.3, seed=0):
    """Cameras on an arc looking at a cloud; each point a descriptor of its own (noisy per
    view), seen where it projects inside the 640x480 image, plus distractors."""
    rng = np.random.default_rng(seed)
    camera = zelkon.Camera("SIMPLE_RADIAL", [600.0, 319.5, 239.5, -0.05])
    X = rng.uniform(-1.5, 1.5, (points, 3))
    base = rng.normal(size=(points, 128)).astype(np.float32)
    poses, feats = [], []
    for i, a in enumerate(np.linspace(-0.6, 0.6, images)):
        C = np.array([7 * np.sin(a), -7 * np.cos(a), 1.5 + 0.3 * np.cos(3 * a)])
        R, t = look_at(C, np.zeros(3))
        poses.append((R, t))
        x = X @ R.T + t
        uv = camera.project(x)
        seen = (uv[:, 0] > 0) & (uv[:, 0] < 639) & (uv[:, 1] > 0) & (uv[:, 1] < 479)
        seen &= rng.random(points) < 0.85
        xy = uv[seen] + rng.normal(0, noise, (int(seen.sum()), 2))
        desc = base[seen] + 0.05 * rng.normal(size=(int(seen.sum()), 128)).astype(np.float32)
        extra = rng.uniform([0, 0], [639, 479], (40, 2))
        xy = np.vstack([xy, extra])
        desc = np.vstack([desc, rng.normal(size=(40, 128)).astype(np.float32)])
        desc = np.abs(desc) / np.abs(desc).sum(axis=1, keepdims=True)
        feats.append({"name": f"view{i:02d}.png", "xy": xy, "desc": np.sqrt(desc).astype(np.float32),
                      "width": 640, "height": 480})
    return feats, poses, camera


def run(feats, seed=0, **kw):
    o = rec.Options(seed=seed, progress=False, **kw)
    camera = rec.default_camera(feats, o)
    matches = rec.match_all(feats, o)
    verified = rec.verify(feats, matches, camera, o)
    return rec.reconstruct(feats, verified, o, camera)


def test_synthetic_scene_gives_the_cameras_back(tmp_path):
    feats, poses, camera = synthetic_features()
    model = run(feats)
    assert model.registered.all()
    assert model.mean_error() < 0.5
    assert model.camera.params[0] == pytest.approx(600, rel=0.02)
    # Against the truth, as compare_models aligns two models.
    rec.write_model(model, str(tmp_path))
    ours = zelkon.read_colmap_text(str(tmp_path))
    names = [f["name"] for f in feats]
    truth = zelkon.ColmapModel([camera], np.zeros(len(poses), int), np.array([p[0] for p in poses]),
                               np.array([p[1] for p in poses]), np.zeros((0, 3)), np.zeros((0, 4)),
                               image_names=names)
    c = compare_models.compare(ours, truth)
    assert c["common"] == len(feats)
    assert c["centre_error_max_share"] < 0.005
    assert c["relative_rotation_error_max_deg"] < 0.2
    assert c["rotation_error_max_deg"] < 0.2


def test_same_seed_same_model_and_outputs(tmp_path):
    feats, _, _ = synthetic_features(images=6, points=250, seed=3)
    a, b = run(feats), run(feats)
    assert np.array_equal(a.xyz[a.has_point], b.xyz[b.has_point])
    assert np.array_equal(a.R, b.R) and a.order == b.order
    rec.write_model(a, str(tmp_path))
    rec.plot_top(a, str(tmp_path / "top.png"))
    assert {"cameras.txt", "images.txt", "points3D.txt", "top.png"} <= set(os.listdir(tmp_path))


def test_refusals(tmp_path):
    with pytest.raises(TypeError, match="unknown option"):
        rec.Options(focal_length=3)
    with pytest.raises(ValueError, match="fewer than two photographs"):
        rec.list_images(str(tmp_path))
    feats, _, _ = synthetic_features(images=3, points=50)
    with pytest.raises(ValueError, match="--camera must be one of"):
        rec.default_camera(feats, rec.Options(camera="FISHEYE"))
    # Two views of nothing in common: no pair to start from.
    lonely = [dict(f, desc=np.random.default_rng(k).random((len(f["xy"]), 128)).astype(np.float32))
              for k, f in enumerate(feats)]
    with pytest.raises(RuntimeError, match="no pair of photographs"):
        run(lonely)
    assert rec.main([str(tmp_path), str(tmp_path / "out")]) == 1  # an empty folder
