import numpy as np
import pytest

import zelkon

MODELS = [
    ("PINHOLE", [800, 790, 320, 240]),
    ("OPENCV", [600, 600, 640, 480, -0.3, 0.1, 0.001, -0.0005, 0.0]),
    ("OPENCV_FISHEYE", [300, 300, 640, 480, 0.05, 0.01, -0.002, 0.0005]),
]


def cap_points(max_angle, n, seed=3):
    rng = np.random.default_rng(seed)
    c = 1 - rng.uniform(0, 1, n) * (1 - np.cos(max_angle))
    s = np.sqrt(1 - c * c)
    phi = rng.uniform(0, 2 * np.pi, n)
    r = rng.uniform(1, 10, n)
    return np.stack([r * s * np.cos(phi), r * s * np.sin(phi), r * c], axis=1)


@pytest.mark.parametrize("model,params", MODELS)
def test_round_trip_and_fields(model, params):
    cam = zelkon.Camera(model, params)
    assert cam.model == model
    np.testing.assert_array_equal(cam.params, params)
    X = cap_points(0.7, 200)
    uv = cam.project(X)
    assert uv.shape == (200, 2)
    b = cam.unproject(uv)
    np.testing.assert_allclose(np.linalg.norm(b, axis=1), 1, atol=1e-15)
    np.testing.assert_allclose(b, X / np.linalg.norm(X, axis=1)[:, None], atol=1e-12)
    np.testing.assert_allclose(cam.project(b), uv, atol=1e-9)


def test_rows_outside_the_field_are_nan():
    cam = zelkon.Camera("OPENCV", [500, 500, 0, 0, -0.3, 0, 0, 0, 0])
    uv = cam.project([[0.1, 0.1, 1.0], [0.0, 0.0, -1.0], [2.0, 0.0, 1.0]])
    assert np.all(np.isfinite(uv[0])) and np.all(np.isnan(uv[1:]))
    b = cam.unproject([[10.0, 5.0], [400.0, 0.0]])  # 400 px lies beyond the largest radius reached
    assert np.all(np.isfinite(b[0])) and np.all(np.isnan(b[1]))


@pytest.mark.parametrize("model,params,match", [
    ("KANNALA", [1, 1, 0, 0], "model must be"),
    ("PINHOLE", [0, 500, 320, 240], "positive"),
    ("PINHOLE", [np.nan, 500, 320, 240], "finite"),
    ("OPENCV", [500, 500, 320, 240], "shape"),
])
def test_bad_parameters_raise(model, params, match):
    with pytest.raises(ValueError, match=match):
        zelkon.Camera(model, params)
