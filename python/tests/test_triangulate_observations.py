"""triangulate_observations from Python: tracks in varying view sets, flags, threads, errors."""
import numpy as np
import pytest

import zelkon
from scene import look_at


def scene(images=10, points=300, noise=0.0, seed=0):
    """A ring of cameras (two models) around a cloud; each point seen by a random 2 to 6."""
    rng = np.random.default_rng(seed)
    cams = [zelkon.Camera("PINHOLE", [800.0, 790.0, 600.0, 450.0]),
            zelkon.Camera("SIMPLE_RADIAL", [760.0, 600.0, 450.0, -0.08])]
    Rs, ts = zip(*[look_at(np.array([6 * np.cos(a), 6 * np.sin(a), 1.5 * np.sin(3 * a)]))
                   for a in np.linspace(0, 2 * np.pi, images, endpoint=False)])
    R, t = np.array(Rs), np.array(ts)
    ic = np.arange(images) % 2
    X = rng.uniform(-1.2, 1.2, (points, 3))
    obs = []
    for j in range(points):
        for i in rng.choice(images, rng.integers(2, 7), replace=False):
            uv = cams[ic[i]].project(R[i] @ X[j] + t[i])[0] + rng.normal(0, noise, 2)
            obs.append([i, j, *uv])
    return cams, ic, R, t, X, np.array(obs)


def test_noise_free_tracks_give_their_points():
    cams, ic, R, t, X, obs = scene()
    start = np.full_like(X, np.nan)
    r = zelkon.triangulate_observations(cams, ic, R, t, start, obs, min_angle=0.0)
    assert r.ok == len(X) and (r.flags == zelkon.TRIANGULATION_OK).all()
    np.testing.assert_allclose(r.points, X, atol=1e-9)
    assert np.isnan(start).all()  # a new array
    assert r.errors.max() < 1e-8


def test_pixel_error_and_threads():
    cams, ic, R, t, X, obs = scene(noise=1.0, seed=2)
    one = zelkon.triangulate_observations(cams, ic, R, t, X, obs, max_error=np.inf, min_angle=0.0)
    many = zelkon.triangulate_observations(cams, ic, R, t, X, obs, max_error=np.inf, min_angle=0.0,
                                           threads=3)
    assert np.array_equal(one.points, many.points) and np.array_equal(one.errors, many.errors)
    # The error is the RMS pixel residual of each point's observations.
    j = 17
    mine = obs[obs[:, 1] == j]
    res = [cams[ic[int(i)]].project(R[int(i)] @ one.points[j] + t[int(i)])[0] - uv
           for i, uv in zip(mine[:, 0], mine[:, 2:])]
    assert one.errors[j] == pytest.approx(np.sqrt(np.mean(np.sum(np.square(res), axis=1))), rel=1e-12)
    assert 0.3 < np.median(one.errors) < 1.5


def test_flags_and_refusals():
    cams, ic, R, t, X, obs = scene(points=20)
    obs = obs[obs[:, 1] != 3]  # point 3: no observation
    counts = np.bincount(obs[:, 1].astype(int), minlength=20)
    j = int(np.argmax(counts))  # a point seen 4 times or more: one pixel 50 px off
    assert counts[j] >= 4
    obs[np.flatnonzero(obs[:, 1] == j)[0], 2] += 50
    r = zelkon.triangulate_observations(cams, ic, R, t, X, obs)
    assert r.flags[3] == zelkon.TRIANGULATION_TOO_FEW_OBSERVATIONS
    assert r.flags[j] == zelkon.TRIANGULATION_LARGE_ERROR
    assert np.array_equal(r.points[3], X[3]) and np.array_equal(r.points[j], X[j])  # left as given
    assert r.too_few_observations == 1 and r.large_error == 1 and r.ok == 18
    with pytest.raises(ValueError, match="an observation names a point out of range"):
        bad = obs.copy()
        bad[0, 1] = 99
        zelkon.triangulate_observations(cams, ic, R, t, X, bad)
    with pytest.raises(ValueError, match="min_angle"):
        zelkon.triangulate_observations(cams, ic, R, t, X, obs, min_angle=2.0)
    with pytest.raises(ValueError, match="min_observations"):
        zelkon.triangulate_observations(cams, ic, R, t, X, obs, min_observations=1)
    with pytest.raises(TypeError):
        zelkon.triangulate_observations(cams, ic, R, t, X, obs, refine=None)
