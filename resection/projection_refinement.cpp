#include "zelkon/projection_refinement.h"

#include <climits>
#include <cmath>
#include <limits>

#include "numeric/lmdif.h"
#include "numeric/scratch.h"
#include "numeric/finite.h"
#include "resection/projection_refinement_context.h"

namespace Zelkon {

namespace {

const double kTolerance = 1e-5;
const int kMinimumPoints = 6;

// The least-squares search needs 2n residuals and a work array of 2n p + 5p + 2n doubles for
// p parameters, all counted in int: larger n is refused before anything is read.
bool usable_count(int n, int parameters) {
  if (n < kMinimumPoints) return false;
  const long long residuals = 2LL * n;
  return residuals * parameters + 5LL * parameters + residuals <= INT_MAX;
}

using detail::all_finite;

// A NaN or infinity among the values read would stop the search at its start and hand the
// initial P back as if refined; it gives NaN instead.
bool inputs_finite(int n, const double* world_points, const double* measurements,
                   int measurement_size, const double* initial_P, int initial_entries,
                   double f) {
  return std::isfinite(f) && all_finite(world_points, 3LL * n) &&
         all_finite(measurements, 1LL * measurement_size * n) &&
         all_finite(initial_P, initial_entries);
}

// A zero bearing has no direction: its azimuth and elevation are arbitrary (atan2 of zeros),
// and a search fed them wanders off, printing "error" at every evaluation.
bool bearings_nonzero(int n, const double* bearings) {
  for (long long i = 0; i < n; i++) {
    const double* b = bearings + 3 * i;
    if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0) return false;
  }
  return true;
}

int fill_nan(double* refined_P) {
  for (int i = 0; i < 12; i++) refined_P[i] = std::numeric_limits<double>::quiet_NaN();
  return 0;
}

int refine_entries(detail::lmdif_residual residuals, detail::RefinementContext context,
                   const double* initial_P, double* refined_P) {
  double x[11];
  for (int i = 0; i < 11; i++) x[i] = initial_P[i];
  lmdif_driver(residuals, 2 * context.point_count, 11, x, kTolerance, &context);
  for (int i = 0; i < 11; i++) refined_P[i] = x[i];
  refined_P[11] = 1.0;
  return 0;
}

int refine_pose(detail::lmdif_residual residuals, detail::RefinementContext context,
                const double* initial_P, double* refined_P) {
  double x[6], R0[9];
  detail::pose_start_from_projection(initial_P, R0, x);
  context.start_rotation = R0;
  lmdif_driver(residuals, 2 * context.point_count, 6, x, kTolerance, &context);
  detail::projection_from_pose_parameters(x, R0, refined_P);
  return 0;
}

}  // namespace

int find_projection_3x4_nonlinear(int n, const double* world_points, const double* image_points,
                                  const double* initial_P, double* refined_P, double f) {
  if (!usable_count(n, 11)) return -1;
  if (!inputs_finite(n, world_points, image_points, 2, initial_P, 11, f))
    return fill_nan(refined_P);
  return refine_entries(detail::projection_residuals,
                        {n, world_points, image_points, f, nullptr, nullptr}, initial_P, refined_P);
}

int pano_find_projection_3x4_nonlinear(int n, const double* world_points,
                                       const double* bearings, const double* initial_P,
                                       double* refined_P) {
  if (!usable_count(n, 11)) return -1;
  if (!inputs_finite(n, world_points, bearings, 3, initial_P, 11, 0.0) ||
      !bearings_nonzero(n, bearings))
    return fill_nan(refined_P);
  detail::Scratch<double> angles(2 * static_cast<std::size_t>(n));
  detail::bearing_angles(n, bearings, angles.data());
  return refine_entries(detail::pano_projection_residuals,
                        {n, world_points, bearings, 0.0, angles.data(), nullptr}, initial_P,
                        refined_P);
}

int find_projection_3x4_nonlinear_quat(int n, const double* world_points,
                                       const double* image_points, const double* initial_P,
                                       double* refined_P, double f) {
  if (!usable_count(n, 6)) return -1;
  if (!inputs_finite(n, world_points, image_points, 2, initial_P, 12, f))
    return fill_nan(refined_P);
  return refine_pose(detail::pose_residuals, {n, world_points, image_points, f, nullptr, nullptr},
                     initial_P, refined_P);
}

int pano_find_projection_3x4_nonlinear_quat(int n, const double* world_points,
                                            const double* bearings, const double* initial_P,
                                            double* refined_P) {
  if (!usable_count(n, 6)) return -1;
  if (!inputs_finite(n, world_points, bearings, 3, initial_P, 12, 0.0) ||
      !bearings_nonzero(n, bearings))
    return fill_nan(refined_P);
  detail::Scratch<double> angles(2 * static_cast<std::size_t>(n));
  detail::bearing_angles(n, bearings, angles.data());
  return refine_pose(detail::pano_pose_residuals,
                     {n, world_points, bearings, 0.0, angles.data(), nullptr}, initial_P,
                     refined_P);
}

}  // namespace Zelkon
