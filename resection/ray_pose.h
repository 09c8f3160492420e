#pragma once
// Newton's method on a pose that sees three points along three rays: the pose x = R X + t
// whose camera points R X_k + t lie on the unit rays y_k. Each point gives the two components
// of R X_k + t across its ray, six equations in the six unknowns of the pose (a turn w,
// R -> R(w) R, and a shift of t).
//
// p3p finds its poses from the distances along the rays. Where the distances cannot carry
// the pose to full precision (a triangle nearly on a line, whose turn about that line the
// distances fix only through the square of its small width), the rays still do: these steps
// take the pose the rest of the way.

namespace Zelkon {
namespace detail {

// The largest sine^2 of the angle between R X_k + t and y_k (X_k the rows of X, y_k unit);
// 1 (or more) for a point behind its ray, NaN for non-finite values.
double worst_ray_sine2(const double X[3][3], const double y[3][3], const double R[3][3],
                       const double t[3]);

// Up to maxSteps Newton steps from (R, t), keeping the pose of the smallest worst_ray_sine2
// seen, which is returned; R stays a rotation. A singular step ends the iteration.
double polish_pose_on_rays(const double X[3][3], const double y[3][3], double R[3][3],
                           double t[3], int maxSteps);

}  // namespace detail
}  // namespace Zelkon
