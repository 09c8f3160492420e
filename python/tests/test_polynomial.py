import numpy as np
import pytest

import zelkon


@pytest.mark.parametrize("roots", [[1.0, 2.0, 3.0, 4.0], [-2.0, -0.5, 0.5, 7.0]])
def test_four_real_roots(roots):
    a, b, c, d = np.poly(roots)[1:]
    np.testing.assert_allclose(sorted(zelkon.solve_quartic(a, b, c, d)), roots, atol=1e-9)


def test_no_real_root():
    assert zelkon.solve_quartic(0, 2, 0, 1).size == 0   # (x^2 + 1)^2
