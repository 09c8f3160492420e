"""Zelkon photogrammetry for Python: numpy arrays in, numpy arrays out.

Points are (N, 3) and (N, 2) float64 arrays, rotations (3, 3), translations (3,),
projections (3, 4). Angles are radians; quaternions are (w, x, y, z).

Camera conventions differ between families, as in C++: every docstring states its own
(camera axis, pose form, units), and docs/conventions.md compares them with OpenCV's in one
table. Intrinsics (fx, fy, cx, cy, f) are keyword-only. Invalid arguments raise TypeError
(not numbers) or ValueError (shapes, limits, None among the numbers, integers out of range).
"""
from ._zelkon import *  # noqa: F401,F403
from ._zelkon import __doc__ as _native_doc  # noqa: F401
from ._zelkon import __version__  # noqa: F401
from . import _zelkon as _native
from ._arguments import wrap_module as _wrap_module

# Calls that match no signature get an error naming the argument (see _arguments.py).
_wrap_module(_native, globals())
del _wrap_module
