#pragma once
// Rotation vectors: OpenCV's rvec (cv::Rodrigues), the rotation by |rvec| radians about the
// axis rvec / |rvec|, right-handed. R acts on column vectors (x' = R x) and is row-major, as
// everywhere in the library; a pose is x_camera = R X + t with R = rotation_from_rvec(rvec)
// and t = tvec.
//
// Both directions keep full double precision at every angle: near 0 (the axis comes from the
// skew part of R, scaled by angle / sin(angle), never rounded to zero) and near pi (the axis
// comes from the symmetric part of R, its sign from the skew part). The angle comes from
// atan2, which stays exact where acos(trace) loses half the digits.
//
// Pure functions: no state, safe on any number of threads at once.

#include "zelkon/export.h"

namespace Zelkon {

// R = cos(a) I + (1 - cos(a)) k k^T + sin(a) [k]x with a = |rvec|, k = rvec / a (I for a zero
// vector). Every finite rvec gives a rotation, one whose length overflows double too (its
// angle is then reduced by whole turns first). Returns false and writes NaN to R when rvec has
// a NaN or infinite entry.
ZELKON_API bool rotation_from_rvec(const double rvec[3], double R[3][3]);

// The rotation vector of R, with its angle in [0, pi]: rotation_from_rvec(rvec) reproduces R.
// At an angle of exactly pi both rvec and -rvec describe R; the one returned has its
// largest-magnitude component positive. R must be a rotation to 1e-6 (orthonormal with
// determinant +1; a matrix rounded to float, or built by a few operations, is one); otherwise,
// or when R has a NaN or infinite entry, returns false and writes NaN to rvec.
ZELKON_API bool rvec_from_rotation(const double R[3][3], double rvec[3]);

}  // namespace Zelkon
