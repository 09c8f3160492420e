import numpy as np
import pytest

import zelkon


def quartic(roots):
    return np.poly(roots)[1:]


@pytest.mark.parametrize("roots", [[1.0, 2.0, 3.0, 4.0], [-2.0, -0.5, 0.5, 7.0]])
def test_four_real_roots(roots):
    a, b, c, d = quartic(roots)
    np.testing.assert_allclose(sorted(zelkon.solve_quartic(a, b, c, d)), roots, atol=1e-9)


def test_no_real_root():
    assert zelkon.solve_quartic(0, 2, 0, 1).size == 0   # (x^2 + 1)^2


def test_tight_cluster_with_exact_coefficients():
    # Integer roots 2.4e-4 apart (relative): the coefficients are exact in double.
    roots = [8190.0, 8191.0, 8193.0, 8194.0]
    a, b, c, d = quartic(roots)
    assert sorted(zelkon.solve_quartic(a, b, c, d)) == roots


def test_double_root_is_reported_twice():
    a, b, c, d = quartic([8191.0, 8191.0, 8193.0, 8194.0])
    assert sorted(zelkon.solve_quartic(a, b, c, d)) == [8191.0, 8191.0, 8193.0, 8194.0]


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_non_finite_coefficients_give_no_roots(bad):
    assert zelkon.solve_quartic(1.0, bad, 2.0, 3.0).size == 0


def test_result_is_a_float64_array():
    r = zelkon.solve_quartic(0, -5, 0, 4)
    assert r.dtype == np.float64 and r.shape == (4,)
