"""zelkon.rodrigues against cv2.Rodrigues on 100,000 random rotations, a third of them within
1e-8 of angle 0 and a third within 1e-8 of pi, and against the true rotation vector (the one
each rotation was built from).

rvec -> R agrees with cv2 to 1e-15 everywhere. R -> rvec is within 1e-15 (relative to
max(1, angle)) of the true vector everywhere, and agrees with cv2 to 1e-15 wherever cv2 itself
is that close to the truth; where it is not (cv2 returns zero below about 1e-5 rad, loses
digits to acos between, and may return the opposite vector within 1e-8 of pi), the test
counts those cases and prints them."""
import numpy as np
import pytest

import zelkon

N = 100_000


def random_rvecs(rng, n):
    axis = rng.normal(size=(n, 3))
    axis /= np.linalg.norm(axis, axis=1)[:, None]
    band = np.arange(n) % 3
    angle = np.where(band == 0, rng.uniform(0, np.pi, n),
                     np.where(band == 1, rng.uniform(0, 1e-8, n), np.pi - rng.uniform(0, 1e-8, n)))
    return axis * angle[:, None], angle


def test_rodrigues_agrees_with_cv2_and_with_the_truth(capsys):
    cv2 = pytest.importorskip("cv2", reason="python3-opencv is not installed")
    rvecs, angles = random_rvecs(np.random.default_rng(27), N)
    worst_R = worst_truth = worst_agree = 0.0
    cv2_off = 0
    for r, a in zip(rvecs, angles):
        R = zelkon.rodrigues(r)
        R_cv = cv2.Rodrigues(r)[0]
        worst_R = max(worst_R, np.abs(R - R_cv).max())
        scale = max(1.0, a)
        back = zelkon.rodrigues(R_cv)
        back_cv = cv2.Rodrigues(R_cv)[0].ravel()
        worst_truth = max(worst_truth, np.abs(back - r).max() / scale)
        if np.abs(back_cv - r).max() / scale <= 1e-15:
            worst_agree = max(worst_agree, np.abs(back - back_cv).max() / scale)
        else:
            cv2_off += 1
    assert worst_R <= 1e-15
    assert worst_truth <= 1e-15
    assert worst_agree <= 2e-15   # two results, each within 1e-15 of the truth
    with capsys.disabled():
        print(f"\nrodrigues, {N} rotations: R vs cv2 {worst_R:.2e}; rvec vs truth "
              f"{worst_truth:.2e}, vs cv2 {worst_agree:.2e} where cv2 is within 1e-15 of the "
              f"truth; cv2 is not in {cv2_off} cases")


@pytest.mark.parametrize("shape", [(3,), (3, 1), (1, 3)])
def test_rotation_vectors_in_every_cv2_shape(shape):
    R = zelkon.rodrigues(np.array([0.0, 0.0, np.pi / 2]).reshape(shape))
    np.testing.assert_allclose(R, [[0, -1, 0], [1, 0, 0], [0, 0, 1]], atol=1e-16)
    rvec = zelkon.rodrigues(R)
    assert rvec.shape == (3,)
    np.testing.assert_allclose(rvec, [0, 0, np.pi / 2], rtol=1e-16)


@pytest.mark.parametrize("value, error, message", [
    (np.zeros(4), ValueError, r"rotation vector, shape \(3,\).*got shape \(4,\)"),
    (2 * np.eye(3), ValueError, "R is not a rotation"),
    (np.diag([1.0, 1.0, -1.0]), ValueError, "R is not a rotation"),
    ([0.1, np.nan, 0.0], ValueError, "rvec holds NaN"),
    ("abc", TypeError, "rodrigues"),
])
def test_what_rodrigues_refuses(value, error, message):
    with pytest.raises(error, match=message):
        zelkon.rodrigues(value)
