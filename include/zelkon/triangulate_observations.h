#pragma once
// Triangulation of every point of a reconstruction from all of its observations, whatever
// images they lie in: the tracks of structure from motion, where hardly two points are seen
// in the same set of views (triangulate_batch needs one view set per batch).
//
// For each point of a BundleProblem (zelkon/bundle_adjustment.h) the call gathers its
// observations, unprojects each pixel through its image's CameraModel to a bearing, solves
// the linear least-squares system of the bearings (two rows per observation), and refines
// that estimate by Levenberg-Marquardt on the pixel residuals of the distorted image,
// (u' - u, v' - v) with (u', v') the model's projection of the point: the point that
// minimises the pixel error with the poses and cameras held. Each point is computed in a
// frame centred on its first observing camera, so geo-referenced coordinates far from the
// origin converge as well as local ones.
//
// Then each point is judged and gets one flag (the first that applies, in this order):
//   TooFewObservations  fewer than min_observations usable observations (an observation is
//                       usable when its image's model unprojects its pixel);
//   SmallAngle          the rays meet at no finite point, or the largest angle between two
//                       rays from the observing camera centres to the point is below
//                       min_angle (the point's depth is then poorly defined);
//   BehindCamera        some observing camera does not image the point (behind a pinhole
//                       or OPENCV camera, beyond a model's fold);
//   LargeError          some observation's pixel error exceeds max_error, or the errors
//                       overflow double's range (with any max_error, infinity too);
//   Ok                  none of these: the point is written into problem.points.
// Only Ok points are written; every other point, and the poses, cameras and observations,
// keep their values bit for bit. A point that no observation names is TooFewObservations.
//
//   Zelkon::TriangulateObservationsOptions options;
//   options.threads = 0;  // every core
//   Zelkon::TriangulateObservationsResult r = Zelkon::triangulate_observations(problem, options);
//   if (r.success) for (int i : ...) if (r.flags[i] != Zelkon::TriangulationFlag::Ok) ...;
//
// The input is checked first: a refusal gives success false, a static message and the
// problem unchanged. Refused: image_camera and poses of different sizes; points not a
// multiple of 3; an index out of range (an observation's image or point, an image's camera);
// a non-finite pose or observation; a pose rotation that is not a rotation (orthonormal with
// determinant +1, to 1e-6); an invalid camera model; options out of range. The points' input
// values are not read (they may be NaN). Nothing is printed and no state is kept; every point
// is computed on its own, so the result does not depend on the number of threads, and the
// workers allocate nothing while they run.

#include <vector>

#include "zelkon/bundle_adjustment.h"
#include "zelkon/export.h"

namespace Zelkon {

enum class TriangulationFlag : unsigned char {
  Ok = 0,
  TooFewObservations = 1,
  SmallAngle = 2,
  BehindCamera = 3,
  LargeError = 4,
};

struct TriangulateObservationsOptions {
  // Threads. 1: the caller's thread alone. 0: one per core. n > 1: n threads, the caller's
  // among them, never more than there are blocks of points.
  int threads = 1;
  // Radians, in [0, pi / 2): the smallest largest angle between two rays of a point
  // (default 1.5 degrees).
  double min_angle = 0.026179938779914945;
  // Pixels, positive (infinity: never flagged): the largest pixel error an observation of an
  // Ok point may have.
  double max_error = 4.0;
  // At least 2: the fewest usable observations of a point.
  int min_observations = 2;
  // false: the linear estimate alone (the flags are judged on it).
  bool refine = true;
};

struct TriangulateObservationsResult {
  bool success = false;
  const char* message = "";  // why the input was refused; empty on success (static text)
  // Per point (problem.points.size() / 3 entries) on success; empty when refused.
  std::vector<TriangulationFlag> flags;
  // Per point: the root mean square pixel error of its usable observations at the computed
  // point (the one written when Ok), NaN where no point was computed (TooFewObservations, or
  // rays that meet nowhere) or where some camera does not image it.
  std::vector<double> errors;
  // How many points got each flag.
  int ok = 0, too_few_observations = 0, small_angle = 0, behind_camera = 0, large_error = 0;
  // Observations whose pixel their image's model cannot unproject (left out).
  int unusable_observations = 0;
  int threads = 0;  // threads that ran, the caller's included (0 when refused)
};

ZELKON_API TriangulateObservationsResult triangulate_observations(
    BundleProblem& problem,
    const TriangulateObservationsOptions& options = TriangulateObservationsOptions());

}  // namespace Zelkon
