"""Zelkon photogrammetry for Python: numpy arrays in, numpy arrays out.

Points are (N, 3) and (N, 2) float64 arrays, rotations (3, 3), translations (3,),
projections (3, 4). Angles are radians; quaternions are (w, x, y, z).
"""
from ._zelkon import *  # noqa: F401,F403
from ._zelkon import __doc__ as _native_doc  # noqa: F401
