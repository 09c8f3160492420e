#pragma once
// absolute_orientation: the similarity transform target_i ~ scale * R * source_i + t between
// two sets of n 3-D points, pair by pair, in double precision throughout. It is the function
// for real-world coordinates (UTM, national grids, geocentric frames, 1e5 to 1e7 m from the
// origin): the centroids and the centred points are formed in double precision, so an offset
// costs no accuracy beyond that of the coordinates themselves. ZAbsOrien, the single-precision
// class, is kept for its existing callers.
//
//   double src[3 * n], dst[3 * n];                 // x, y, z of point after point
//   Zelkon::AbsoluteOrientationResult r = Zelkon::absolute_orientation(n, src, dst, true);
//   if (r.success) { /* dst_i ~ r.scale * r.R * src_i + r.t */ } else { puts(r.message); }
//
// Method: the points are centred on their centroids; the rotation is the unit quaternion of
// the largest eigenvalue of Horn's symmetric 4x4 matrix of the centred pairs (the rotation
// that maximises sum b_i . R a_i, always a proper rotation); the scale is the least-squares
// scale sum b_i . R a_i / sum |a_i|^2 (a_i, b_i the centred points); t = centroid(target) -
// scale * R * centroid(source). These minimise sum |target_i - (scale R source_i + t)|^2, the
// estimate of Umeyama's method.
//
// Input checks come first; nothing is printed and nothing is thrown. The function keeps no
// state and allocates nothing, so any number of threads may call it at once.

#include <limits>

#include "zelkon/export.h"

namespace Zelkon {

struct AbsoluteOrientationResult {
  // True when the transform was estimated; false when the input was refused, and `message`
  // says why. On failure the transform fields hold the identity (scale 1, R = I, t = 0,
  // quaternion (1, 0, 0, 0)) and rms is NaN.
  bool success = false;
  // target ~ scale * R * source + t. scale is 1 exactly when with_scale is false.
  double scale = 1.0;
  // Row-major rotation, orthonormal with determinant +1.
  double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double t[3] = {0, 0, 0};
  // The unit quaternion (w, x, y, z) of R, w >= 0; R turns v into q v q* (ZAbsOrien's
  // convention: the transpose of what Quat2Matrix gives for the same four numbers).
  double quaternion[4] = {1, 0, 0, 0};
  // sqrt(sum |target_i - (scale R source_i + t)|^2 / (n - 1)), as ZAbsOrien's rms.
  double rms = std::numeric_limits<double>::quiet_NaN();
  // "" on success; otherwise one of
  //   "too few points: n must be at least 3, or 2 without scale"
  //   "null point array"
  //   "non-finite coordinate"
  //   "source points coincide"  (every point within rounding of their centroid)
  //   "target points coincide"
  //   "scale or translation out of the range of double"
  // A static string; never null.
  const char* message = "";
};

// The transform carrying `source` onto `target`: n pairs, each array 3 n doubles (x, y, z of
// point after point), with_scale false fixing scale = 1 (a rigid motion).
//
// Refused (success false): n < 3 with scale or n < 2 without it; a null array; a NaN or
// infinite coordinate; a set whose points coincide, meaning that their root mean square
// distance from their centroid is at most 16 machine epsilons (about 3.6e-15) times the
// largest coordinate magnitude of that centroid, which also covers points that differ only
// by rounding; results that overflow double. Any other coordinates are accepted, however large
// or small (1e-300 and 1e300 alike): each set is brought near unit size by a power of two
// before its sums are formed.
//
// Collinear sets (and every set of two pairs) leave the turn about their common line
// undetermined: the result is then one rotation among the equally good ones, with the scale
// and translation still determined.
ZELKON_API AbsoluteOrientationResult absolute_orientation(int n, const double* source,
                                                          const double* target,
                                                          bool with_scale = true);

}  // namespace Zelkon
