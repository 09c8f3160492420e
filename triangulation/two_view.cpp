#include "triangulation/two_view.h"

#include <cmath>

#include "triangulation/context.h"
#include "triangulation/linear_system.h"
#include "triangulation/residuals.h"
#include "triangulation/view_geometry.h"

namespace Zelkon {

namespace {

const double kTwoViewTolerance = 1e-10;

// X = the point along d0 and d1 (the rows' directions), refined by fcn against the
// observations first and second of views 0 and 1.
void solve_two_views(Vec3 d0, Vec3 d1, Vec2 first, Vec2 second, const double* R0, const double* t0,
                     const double* R1, const double* t1, lmdif_residual fcn, double* X) {
  double A[12], b[4];
  direction_rows(d0, R0, t0, A, b);
  direction_rows(d1, R1, t1, A + 6, b + 2);
  TriangulationContext context;
  context.first_observation = first;
  context.second_observation = second;
  context.first_rotation = R0;
  context.first_translation = t0;
  context.second_rotation = R1;
  context.second_translation = t1;
  solve_and_refine(A, b, 4, fcn, kTwoViewTolerance, &context, X);
}

}  // namespace

Vec3 triangulate_normalized(Vec2 p, Vec2 q, const double* R0, const double* t0, const double* R1,
                            const double* t1, double* error) {
  double X[3];
  solve_two_views(pinhole_direction(p), pinhole_direction(q), p, q, R0, t0, R1, t1,
                  two_view_reprojection_residuals, X);
  if (error) {
    double r[4];
    reprojection_residual(p, R0, t0, X, r);
    reprojection_residual(q, R1, t1, X, r + 2);
    *error = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
  }
  return vec3_make(X[0], X[1], X[2]);
}

Vec3 triangulate_bearings(Vec3 d0, Vec3 d1, Vec2 a0, Vec2 a1, const double* R0, const double* t0,
                          const double* R1, const double* t1, double* error) {
  double X[3];
  solve_two_views(d0, d1, a0, a1, R0, t0, R1, t1, two_view_angular_residuals, X);
  if (error) {
    double r[2];
    *error = angular_residual(a0, transform_point(R0, t0, X), r) +
             angular_residual(a1, transform_point(R1, t1, X), r);
  }
  return vec3_make(X[0], X[1], X[2]);
}

}  // namespace Zelkon
