#pragma once
// The pose refinement behind refine_absolute_pose, for callers inside the library that have
// checked their input already (the LO-RANSAC refines hypotheses on inlier subsets with it).
// Nothing is copied or allocated and nothing is checked: the points must be finite, the
// bearings non-zero, the intrinsics positive, R a rotation and the options in range.

#include "zelkon/pose_refinement.h"

namespace Zelkon {
namespace detail {

// Refines over the points idx[0..m) (all points 0..m-1 when idx is null). world holds 3
// doubles per point, image 2 and bearings 3, indexed by the point's number.
PoseRefinementResult refine_pinhole(const double* world, const double* image, const int* idx,
                                    int m, double fx, double fy, double cx, double cy,
                                    const CameraPose& initial,
                                    const PoseRefinementOptions& options);
PoseRefinementResult refine_bearings(const double* world, const double* bearings,
                                     const int* idx, int m, const CameraPose& initial,
                                     const PoseRefinementOptions& options);

}  // namespace detail
}  // namespace Zelkon
