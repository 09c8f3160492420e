#pragma once
// MSAC scoring of a pose hypothesis over all points, four points at a time in vector
// registers: the cost is the sum of the squared errors, each truncated at the squared
// threshold, and the count is the number of errors below it. The points are held as
// separate coordinate arrays, padded to a multiple of four with points whose error is
// undefined (each adds the squared threshold to the cost, the same for every hypothesis,
// and never counts as an inlier).
//
// The arithmetic of every point is that of PinholeAdapter::squared_error
// (geometry/camera_adapter.h) and of squared_tangent (pose_estimators.h), operation for
// operation, so the inlier verdicts agree with them exactly; the cost is summed in four fixed
// lanes, the same on every processor (AVX2 or not).

#include "robust/pose_estimators.h"

namespace Zelkon {
namespace detail {

// Coordinate arrays of a run, each of `padded` doubles (a multiple of 4).
struct PointColumns {
  const double* X;
  const double* Y;
  const double* Z;
  // pinhole: a = u, b = v (c unused); bearings: the unit bearing (a, b, c)
  const double* a;
  const double* b;
  const double* c;
  long long padded;
};

// Stops after a block of 32 points once the cost reaches `bound`, returning that partial
// cost (>= bound); *count then holds the partial count.
double msac_pinhole(const CameraPose& pose, const PinholeAdapter& camera,
                    const PointColumns& points, double threshold2, double bound, int* count);

// Errors are squared tangents of the angle between bearing and predicted direction.
double msac_bearings(const CameraPose& pose, const PointColumns& points, double threshold2,
                     double bound, int* count);

}  // namespace detail
}  // namespace Zelkon
