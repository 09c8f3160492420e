#include "triangulation/many_view.h"

#include <cmath>
#include <limits>

#include "numeric/scratch.h"
#include "triangulation/context.h"
#include "triangulation/linear_system.h"
#include "triangulation/residuals.h"
#include "triangulation/view_geometry.h"

namespace Zelkon {

namespace {

const double kManyViewTolerance = 1e-5;
// Views whose linear system lives on the stack; more go to the heap.
const int kInlineViews = 32;

// X = the point along the rows of k views, refined by fcn against their observations. The
// rows follow the directions, or (x, y, 1) from the observations when directions is null.
void solve_views(int k, const Vec2* observations, const Vec3* directions, const double* R,
                 const double* t, lmdif_residual fcn, double* X) {
  Scratch<double, 6 * kInlineViews> A(6 * static_cast<std::size_t>(k));
  Scratch<double, 2 * kInlineViews> b(2 * static_cast<std::size_t>(k));
  for (int i = 0; i < k; i++) {
    const Vec3 d = directions ? directions[i] : pinhole_direction(observations[i]);
    direction_rows(d, R + 9 * i, t + 3 * i, A.data() + 6 * i, b.data() + 2 * i);
  }
  TriangulationContext context;
  context.view_count = k;
  context.observations = observations;
  context.rotations = R;
  context.translations = t;
  solve_and_refine(A.data(), b.data(), 2 * k, fcn, kManyViewTolerance, &context, X);
}

}  // namespace

Vec3 undefined_point(double* error) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (error) *error = nan;
  return vec3_make(nan, nan, nan);
}

Vec3 triangulate_n_normalized(int k, const Vec2* observations, const double* R, const double* t,
                              double* error) {
  if (k < 2) return undefined_point(error);
  double X[3];
  solve_views(k, observations, nullptr, R, t, n_view_reprojection_residuals, X);

  if (error) {
    double sum = 0.0, r[2];
    for (int i = 0; i < k; i++) {
      reprojection_residual(observations[i], R + 9 * i, t + 3 * i, X, r);
      sum += r[0] * r[0] + r[1] * r[1];
    }
    *error = std::sqrt(sum / k);
  }
  return vec3_make(X[0], X[1], X[2]);
}

Vec3 triangulate_n_bearings(int k, const Vec3* directions, const Vec2* angles, const double* R,
                            const double* t, double* error) {
  if (k < 2) return undefined_point(error);
  double X[3];
  solve_views(k, angles, directions, R, t, n_view_angular_residuals, X);

  if (error) {
    double sum = 0.0, r[2];
    for (int i = 0; i < k; i++)
      sum += 2 * angular_residual(angles[i], transform_point(R + 9 * i, t + 3 * i, X), r);
    *error = std::sqrt(sum / k);
  }
  return vec3_make(X[0], X[1], X[2]);
}

}  // namespace Zelkon
