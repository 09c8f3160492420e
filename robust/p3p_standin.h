#pragma once
// Stand-in for the double-precision three-point solver while it is being written elsewhere:
// the same signature as Zelkon::p3p. Grunert's quartic in double precision (roots by
// solve_quartic, polished), distances from the roots, and the pose from the solved
// camera-frame points by orthonormal triads (exact when the triangles are congruent).

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// Up to four poses x = R X + t with the points at positive distance along the rays (any
// non-zero length); returns their number.
int p3p_standin(const double rays[3][3], const double points[3][3], CameraPose poses[4]);

}  // namespace detail
}  // namespace Zelkon
