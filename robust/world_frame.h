#pragma once
// The world frame the robust pose works in: world points about a robust centre, scaled by a
// power of two, so that the solver, the scoring and the refinement see coordinates of unit
// order wherever the map lies (geo-referenced coordinates of 1e7, scales of 1e-30 or 1e30).
// A pose of the camera is mapped back exactly: the pixels and bearings do not change, since
// a camera-frame point and any positive multiple of it are seen alike.

#include <vector>

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

struct WorldFrame {
  // local = (X - centre) 2^-exponent. The centre is the coordinate-wise median of the
  // points (of 64 spread evenly through them when there are more): one wild world point
  // cannot move it far. 2^exponent is the power of two at or just above their median
  // distance from it (the largest coordinate difference), 1 when that is zero.
  double centre[3] = {0, 0, 0};
  int exponent = 0;
  // The median of the points in the working coordinates: 0 but under the identity frame.
  double middle[3] = {0, 0, 0};
};

// The frame of n >= 1 finite world points (3n doubles), and the points to work on: world
// itself under the identity frame (centre 0, exponent 0) when the points already lie about
// the origin at unit order (the centre within 64 spreads of it, the spread within 2^-20 to
// 2^20), where centring would change only the rounding; otherwise the points in the frame,
// written to local (3n).
const double* make_world_frame(long long n, const double* world, std::vector<double>* local,
                               WorldFrame* frame);

// The pose in the caller's world of a pose found on the local points: the same R, and
// t = 2^exponent t_local - R centre.
CameraPose pose_in_world(const WorldFrame& frame, const CameraPose& local);

// The 6x6 covariance (row-major) of a pose's step (w, dt), R <- exp([w]x) R, t <- t + dt,
// from the local frame to the caller's world, at the world pose's R: with c = R centre,
// dt = 2^exponent dt_local + c x w.
void covariance_in_world(const WorldFrame& frame, const CameraPose& world_pose,
                         const double local[36], double world[36]);

}  // namespace detail
}  // namespace Zelkon
