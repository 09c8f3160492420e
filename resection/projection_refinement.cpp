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

// World points whose centroid lies farther from the origin than 16 times their spread (a
// geo-referenced world) are refined about that centroid c: [R | t] acts on X as [R | t + R c]
// acts on X - c, and the translation is measured there, where the forward differences of t
// and the rotation do not cancel against the size of the coordinates. Nearer worlds are
// refined as they are, so their results do not change.
bool far_centroid(int n, const double* world, double c[3]) {
  c[0] = c[1] = c[2] = 0.0;
  for (long long i = 0; i < n; i++)
    for (int j = 0; j < 3; j++) c[j] += world[3 * i + j];
  for (int j = 0; j < 3; j++) c[j] /= n;
  double spread2 = 0.0;
  for (long long i = 0; i < n; i++)
    for (int j = 0; j < 3; j++) {
      const double d = world[3 * i + j] - c[j];
      spread2 += d * d;
    }
  spread2 /= n;
  const double c2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  return std::isfinite(c2) && std::isfinite(spread2) && c2 > 256.0 * spread2;
}

// P acting on (X, 1) is P' = P [[I, c], [0, 1]] acting on (X - c, 1): the last column gains
// P's left block times c (sign -1 maps back).
void move_last_column(double* P, const double c[3], double sign) {
  for (int r = 0; r < 3; r++)
    P[4 * r + 3] += sign * (P[4 * r] * c[0] + P[4 * r + 1] * c[1] + P[4 * r + 2] * c[2]);
}

// P scaled to P[11] = 1: by a positive factor only when `positive` (the panoramic form, where
// the sign of p is the bearing's); false when that is not possible.
bool normalise_last(double* P, bool positive) {
  const double last = P[11];
  if (!std::isfinite(last) || last == 0.0 || (positive && !(last > 0.0))) return false;
  for (int i = 0; i < 12; i++) P[i] /= last;
  P[11] = 1.0;
  return true;
}

int refine_entries_as_given(detail::lmdif_residual residuals, detail::RefinementContext context,
                            const double* initial_P, double* refined_P) {
  double x[11];
  for (int i = 0; i < 11; i++) x[i] = initial_P[i];
  lmdif_driver(residuals, 2 * context.point_count, 11, x, kTolerance, &context);
  for (int i = 0; i < 11; i++) refined_P[i] = x[i];
  refined_P[11] = 1.0;
  return 0;
}

// The 11 entries of P refined with P[11] = 1; a far world (far_centroid) about its centroid,
// in the gauge P'[11] = 1 there, then mapped back and scaled to P[11] = 1 again. Where either
// scaling is not possible (an entry at zero, or a sign the panoramic form may not flip) the
// world is refined as given.
int refine_entries(detail::lmdif_residual residuals, detail::RefinementContext context,
                   const double* initial_P, double* refined_P, bool panoramic) {
  const int n = context.point_count;
  double c[3];
  if (far_centroid(n, context.world_points, c)) {
    double start[12], P[12];
    for (int i = 0; i < 11; i++) start[i] = initial_P[i];
    start[11] = 1.0;
    move_last_column(start, c, 1.0);
    if (normalise_last(start, panoramic)) {
      detail::Scratch<double> local(3 * static_cast<std::size_t>(n));
      for (long long i = 0; i < n; i++)
        for (int j = 0; j < 3; j++) local[3 * i + j] = context.world_points[3 * i + j] - c[j];
      detail::RefinementContext centred = context;
      centred.world_points = local.data();
      refine_entries_as_given(residuals, centred, start, P);
      move_last_column(P, c, -1.0);
      if (normalise_last(P, panoramic)) {
        for (int i = 0; i < 12; i++) refined_P[i] = P[i];
        return 0;
      }
    }
  }
  return refine_entries_as_given(residuals, context, initial_P, refined_P);
}

int refine_pose(detail::lmdif_residual residuals, detail::RefinementContext context,
                const double* initial_P, double* refined_P) {
  const int n = context.point_count;
  double c[3];
  const bool centred = far_centroid(n, context.world_points, c);
  detail::Scratch<double> local(centred ? 3 * static_cast<std::size_t>(n) : 0);
  double start[12];
  for (int i = 0; i < 12; i++) start[i] = initial_P[i];
  if (centred) {
    for (long long i = 0; i < n; i++)
      for (int j = 0; j < 3; j++) local[3 * i + j] = context.world_points[3 * i + j] - c[j];
    context.world_points = local.data();
    move_last_column(start, c, 1.0);
  }
  double x[6], R0[9];
  detail::pose_start_from_projection(start, R0, x);
  context.start_rotation = R0;
  lmdif_driver(residuals, 2 * n, 6, x, kTolerance, &context);
  detail::projection_from_pose_parameters(x, R0, refined_P);
  if (centred) move_last_column(refined_P, c, -1.0);
  return 0;
}

}  // namespace

int find_projection_3x4_nonlinear(int n, const double* world_points, const double* image_points,
                                  const double* initial_P, double* refined_P, double f) {
  if (!usable_count(n, 11)) return -1;
  if (!inputs_finite(n, world_points, image_points, 2, initial_P, 11, f))
    return fill_nan(refined_P);
  return refine_entries(detail::projection_residuals,
                        {n, world_points, image_points, f, nullptr, nullptr}, initial_P, refined_P,
                        false);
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
                        refined_P, true);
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
