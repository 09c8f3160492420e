#pragma once
// Triangulation of many tracks in one call, optionally on several threads.
//
// A batch holds n tracks seen in the same k >= 2 calibrated views; each track is one world
// point with one observation per view. Every pixel track is triangulated exactly as the
// single-track call `triangulate_n` (zelkon/triangulation.h) triangulates it, whatever the
// number of threads: a linear least-squares estimate refined by Levenberg-Marquardt, the
// same point and the same error to the last bit. Direction tracks start from the same
// linear estimate and are refined on the two components of the point's unit direction
// across each observed direction (no direction is a pole, unlike the azimuth and elevation
// of `triangulate_n`); the result does not depend on the number of threads either. The camera-model form does the same
// through one camera model per view, lens distortion included.
//
//   Zelkon::TriangulationBatchOptions options;
//   options.threads = 0;  // every core
//   Zelkon::TriangulationBatchResult r =
//       Zelkon::triangulate_batch(n, k, pixels, K, R, t, points, errors, options);
//   if (!r.success) { /* r.message says why; nothing was written */ }
//
// Views (shared by every track), row-major doubles laid out view after view:
//   K  9 per view: [[fx, s, cx], [0, fy, cy], [0, 0, 1]] (upper triangular with a non-zero
//      diagonal; any non-zero last entry gives the same rays), pixels (u, v) with
//      u = fx x / z + s y / z + cx, v = fy y / z + cy;
//   or cameras, k camera models (zelkon/camera_model.h), one per view, in place of K: pixels
//      of the distorted image as the model projects them; an OpenCV calibration (K and
//      distCoeffs) carries over unchanged;
//   R  9 per view, a rotation; t 3 per view: a world point X has camera coordinates
//      x = R X + t, and the camera looks along +z (zelkon/camera_pose.h).
// Tracks, track after track and view after view within a track:
//   pixels      2 per observation: (u, v) of track i in view j at 2 (i k + j);
//   directions  3 per observation, in the camera frame, any finite non-zero length.
// Outputs, written only when the call succeeds:
//   points  3 per track, the world point;
//   errors  1 per track (may be null), the measure of `triangulate_n`: pinhole,
//           sqrt(sum of squared residuals / k) in normalised image coordinates (multiply
//           by the focal length for pixels); directions, sqrt(sum over the views of the
//           squared sine of the angle between the observed and the point's direction / k),
//           radians.
// A track with a NaN or infinite observation, a zero direction, or an observation that
// normalises to infinity gets NaN in its point and error; the others are unaffected.
//
// Camera models. The refinement's residuals are those of the distorted image, in the K
// form's normalised units: ((u - u') / fx, (v - v') / fy), the pixel residuals against the
// model's projection (u', v') of the point divided by the focal lengths, and the error is
// sqrt(sum of their squares / k) as above (multiply by the focal length for pixels). For a
// PINHOLE model these are exactly the K form's residuals, and views seen only through
// PINHOLE models give the K form's points and errors with K = [[fx, 0, cx], [0, fy, cy],
// [0, 0, 1]]. The linear estimate takes each distorting model's unprojected bearing, so a
// fisheye view sees points at any angle in its field, beyond 90 degrees too. A track with a
// pixel the model cannot unproject (outside its valid field) gets NaN in its point and
// error, the others are unaffected. When the linear estimate lies outside a distorting
// model's field (behind an OPENCV camera, beyond a fold) the residuals are undefined there:
// the point is the linear estimate and the error infinite.
//
// The call checks its input first and then never fails. It refuses (success false, message
// set, nothing written) when: k < 2 or the sizes overflow; threads < 0; n > 0 and a pointer
// other than errors is null; a K, R or t is not finite; a K is not upper triangular with a
// non-zero diagonal; a camera model is invalid (the message is its error()); an R is not a
// rotation (R R^T within 1e-6 of I, determinant positive); every view has the same centre
// C = -R^T t (no point is defined, as for `triangulate_n`).
// n = 0 (with k and threads valid) succeeds, reads nothing and writes nothing. Nothing is printed and no global state is kept; each
// worker takes one buffer of k observations before the work starts, and none while it runs.

#include <cstddef>

#include "zelkon/camera_model.h"
#include "zelkon/export.h"

namespace Zelkon {

struct TriangulationBatchOptions {
  // Threads that triangulate. 1 (the default): the caller's thread alone, no thread is
  // started. 0: one per core (std::thread::hardware_concurrency). n > 1: n threads, the
  // caller's among them, never more than there are blocks of tracks to share.
  int threads = 1;
};

struct TriangulationBatchResult {
  bool success = false;      // the input was accepted and every output written
  std::size_t finite = 0;    // tracks whose point is finite
  int threads = 0;           // threads that ran, the caller's included (0 when refused)
  const char* message = "";  // why the input was refused; empty on success (static text)
};

// n tracks of pixels in k pinhole views.
ZELKON_API TriangulationBatchResult triangulate_batch(
    std::size_t n, int k, const double* pixels, const double* K, const double* R, const double* t,
    double* points, double* errors,
    const TriangulationBatchOptions& options = TriangulationBatchOptions());

// n tracks of pixels in k views, each seen through its camera model (cameras[0 .. k-1]).
ZELKON_API TriangulationBatchResult triangulate_batch(
    std::size_t n, int k, const double* pixels, const CameraModel* cameras, const double* R,
    const double* t, double* points, double* errors,
    const TriangulationBatchOptions& options = TriangulationBatchOptions());

// A K written as nullptr (an empty batch) takes the K form, as it did before the camera-model
// form existed.
inline TriangulationBatchResult triangulate_batch(
    std::size_t n, int k, const double* pixels, std::nullptr_t K, const double* R,
    const double* t, double* points, double* errors,
    const TriangulationBatchOptions& options = TriangulationBatchOptions()) {
  return triangulate_batch(n, k, pixels, static_cast<const double*>(K), R, t, points, errors,
                           options);
}

// n tracks of directions in k views.
ZELKON_API TriangulationBatchResult triangulate_batch_directions(
    std::size_t n, int k, const double* directions, const double* R, const double* t,
    double* points, double* errors,
    const TriangulationBatchOptions& options = TriangulationBatchOptions());

}  // namespace Zelkon
