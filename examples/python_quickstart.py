"""Zelkon from Python: triangulate a point seen by two cameras, then align two point sets.

Run from a build tree:  PYTHONPATH=build/release/python /usr/bin/python3 examples/python_quickstart.py
"""
import numpy as np

import zelkon

# Two cameras looking along +z, one metre apart; camera coordinates are R X + t.
K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])
R0, t0 = np.eye(3), np.zeros(3)
R1, t1 = zelkon.euler_opk_to_matrix(0.0, -0.1, 0.0), np.array([-1.0, 0.0, 0.0])
X = np.array([0.3, -0.2, 6.0])


def pixel(R, t):
    c = K @ (R @ X + t)
    return c[:2] / c[2]


r = zelkon.triangulate(pixel(R0, t0), pixel(R1, t1), K, R0, t0, K, R1, t1)
print("triangulated", r.point, "error", r.error)

# A similarity between two reconstructions.
src = np.random.default_rng(0).uniform(-1, 1, (8, 3))
dst = 2.0 * src @ R1.T + np.array([0.5, 0.0, -1.0])
a = zelkon.absolute_orientation(src, dst)
print("scale", round(a.scale, 5), "rms", a.rms)
assert np.allclose(r.point, X, atol=1e-6) and abs(a.scale - 2.0) < 1e-5
