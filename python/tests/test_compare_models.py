"""compare_models: two models that differ by a similarity compare as equal, however the
centres lie; a real difference in the cameras shows."""
import numpy as np

import zelkon
from zelkon import compare_models
from scene import look_at


def model(R, t, points):
    camera = zelkon.Camera("SIMPLE_RADIAL", [500.0, 320.0, 240.0, 0.0])
    n = len(R)
    return zelkon.ColmapModel([camera], np.zeros(n, int), np.asarray(R), np.asarray(t),
                              np.asarray(points), np.zeros((len(points), 4)),
                              image_names=[f"v{i}.png" for i in range(n)])


def cameras_on_a_line(n=8):
    """Centres on the x axis (the similarity of centres alone leaves the turn about it free),
    each looking at a different spot of the cloud."""
    R, t = [], []
    for i in range(n):
        C = np.array([i - n / 2, -6.0, 0.5])
        Rv, tv = look_at(C, np.array([0.3 * np.sin(i), 0.0, 0.4 * np.cos(i)]))
        R.append(Rv)
        t.append(tv)
    return np.array(R), np.array(t)


def moved(R, t, points, Q, s, d):
    """The same model after X -> s Q X + d."""
    R2 = R @ Q.T
    C = np.einsum("nji,nj->ni", R, -t)
    C2 = s * C @ Q.T + d
    t2 = -np.einsum("nij,nj->ni", R2, C2)
    return R2, t2, s * points @ Q.T + d


def test_a_similarity_apart_compares_equal_even_with_centres_on_a_line():
    R, t = cameras_on_a_line()
    P = np.random.default_rng(1).uniform(-1, 1, (50, 3))
    Q = zelkon.rodrigues([0.3, -0.2, 0.9])
    R2, t2, P2 = moved(R, t, P, Q, 2.5, np.array([10.0, -3.0, 7.0]))
    c = compare_models.compare(model(R, t, P), model(R2, t2, P2))
    assert c["common"] == len(R)
    assert c["centre_error_max_share"] < 1e-9
    assert c["rotation_error_max_deg"] < 1e-5  # arccos near 1: rounding reads as 1e-6
    assert c["relative_rotation_error_max_deg"] < 1e-5


def test_a_turned_camera_shows_in_its_own_rotation_error():
    R, t = cameras_on_a_line()
    P = np.random.default_rng(2).uniform(-1, 1, (50, 3))
    R2 = R.copy()
    R2[3] = zelkon.rodrigues([0.0, np.radians(2.0), 0.0]) @ R[3]
    c = compare_models.compare(model(R, t, P), model(R2, t, P))
    # The global alignment spreads 2/8 of a degree over the others at most.
    assert 1.5 < c["rotation_error_max_deg"] < 2.0
    assert c["rotation_error_median_deg"] < 0.3


def test_centre_noise_does_not_read_as_rotation_error():
    # Their centres jittered by 1 % of the span, orientations exact: the rotations still agree
    # (the centres' similarity cannot fix the turn about their line).
    R, t = cameras_on_a_line()
    P = np.random.default_rng(3).uniform(-1, 1, (50, 3))
    C = np.einsum("nji,nj->ni", R, -t) + np.random.default_rng(4).normal(0, 0.08, (len(R), 3))
    t2 = -np.einsum("nij,nj->ni", R, C)
    c = compare_models.compare(model(R, t, P), model(R, t2, P))
    assert c["rotation_error_max_deg"] < 1e-5
    assert 0.001 < c["centre_error_max_share"] < 0.05
