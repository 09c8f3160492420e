"""Noise-free synthetic scenes shared by the Python tests."""
import numpy as np

import zelkon


def pose(seed=0):
    rng = np.random.default_rng(seed)
    R = zelkon.euler_opk_to_matrix(*rng.uniform(-0.5, 0.5, 3))
    t = rng.uniform(-0.5, 0.5, 3) + np.array([0.0, 0.0, 6.0])
    return R, t


def points_in_front(n, R, t, seed=1):
    """World points whose camera coordinates lie in a box in front of the camera (+z)."""
    rng = np.random.default_rng(seed)
    cam = np.column_stack([rng.uniform(-2, 2, n), rng.uniform(-2, 2, n), rng.uniform(4, 8, n)])
    return (cam - t) @ R  # R^T (cam - t), row by row


def look_at(C, target=(0.0, 0.0, 0.0)):
    """R, t of a camera at C looking at target, its x axis level (perpendicular to world z)."""
    C = np.asarray(C, dtype=float)
    z = (np.asarray(target, dtype=float) - C) / np.linalg.norm(np.asarray(target, dtype=float) - C)
    x = np.cross([0.0, 0.0, 1.0], z)
    x /= np.linalg.norm(x)
    R = np.vstack([x, np.cross(z, x), z])
    return R, -R @ C
