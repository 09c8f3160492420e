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
// 1 (or more) for a point behind its ray, NaN for non-finite values. Inline, with one
// division: it is on the path of every pose.
inline double worst_ray_sine2(const double X[3][3], const double y[3][3], const double R[3][3],
                              const double t[3]) {
  double num = 0, den = 1;  // the largest |x cross y|^2 / |x|^2 so far
  bool behind = false;
  for (int k = 0; k < 3; k++) {
    const double x[3] = {R[0][0] * X[k][0] + R[0][1] * X[k][1] + R[0][2] * X[k][2] + t[0],
                         R[1][0] * X[k][0] + R[1][1] * X[k][1] + R[1][2] * X[k][2] + t[1],
                         R[2][0] * X[k][0] + R[2][1] * X[k][1] + R[2][2] * X[k][2] + t[2]};
    const double* v = y[k];
    const double c[3] = {x[1] * v[2] - x[2] * v[1], x[2] * v[0] - x[0] * v[2],
                         x[0] * v[1] - x[1] * v[0]};
    const double cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    const double xx = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    behind |= !(x[0] * v[0] + x[1] * v[1] + x[2] * v[2] > 0);
    if (!(cc * den <= num * xx)) {  // NaN takes the place too
      num = cc;
      den = xx;
    }
  }
  return num / den + (behind ? 1.0 : 0.0);
}

// Up to maxSteps Newton steps from (R, t), keeping the pose of the smallest worst_ray_sine2
// seen, which is returned; R stays a rotation. A singular step ends the iteration.
double polish_pose_on_rays(const double X[3][3], const double y[3][3], double R[3][3],
                           double t[3], int maxSteps);

}  // namespace detail
}  // namespace Zelkon
