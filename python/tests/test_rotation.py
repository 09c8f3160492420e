import math

import numpy as np
import pytest

import zelkon


def test_opk_round_trip():
    R = zelkon.euler_opk_to_matrix(0.3, -0.4, 1.2)
    angles = zelkon.matrix_to_euler_opk(R)
    np.testing.assert_allclose(angles.principal, [0.3, -0.4, 1.2], atol=1e-12)
    alt = zelkon.euler_opk_to_matrix(*angles.alternative)
    np.testing.assert_allclose(alt, R, atol=1e-12)


def test_pok_round_trip():
    R = zelkon.euler_pok_to_matrix(0.7, -1.1, 2.5)
    np.testing.assert_allclose(zelkon.matrix_to_euler_pok(R).principal, [0.7, -1.1, 2.5], atol=1e-12)


def test_quaternion_matches_known_values():
    R = zelkon.euler_opk_to_matrix(math.pi / 2, 0, 0)
    q = zelkon.matrix_to_quat(R)
    np.testing.assert_allclose(q, [math.sqrt(0.5), -math.sqrt(0.5), 0, 0], atol=1e-15)
    np.testing.assert_allclose(zelkon.quat_to_matrix(q), R, atol=1e-15)


def test_non_contiguous_and_integer_inputs_are_converted():
    R = np.asfortranarray(zelkon.euler_opk_to_matrix(0.1, 0.2, 0.3))
    np.testing.assert_allclose(zelkon.quat_to_matrix(zelkon.matrix_to_quat(R)), R, atol=1e-12)
    np.testing.assert_allclose(zelkon.quat_to_matrix([2, 0, 0, 0]), 4 * np.eye(3))


@pytest.mark.parametrize("bad, error", [
    (np.eye(2), ValueError),
    (np.zeros(9), ValueError),
    ("not an array", TypeError),
    (None, TypeError),
])
def test_wrong_inputs_raise(bad, error):
    with pytest.raises(error):
        zelkon.matrix_to_quat(bad)
