// Residual routines of the projection refinement: prediction minus observation per point.
#include <cmath>
#include <cstdio>

#include "resection/projection_refinement_context.h"

namespace Zelkon {
namespace detail {

namespace {

const double kPi = std::acos(-1.0);

// Pinning the last entry to 1 fixes the free scale of P, which leaves eleven unknowns for the
// search.
void projection_from_entries(const double* x, double* P) {
  for (int i = 0; i < 11; i++) P[i] = x[i];
  P[11] = 1.0;
}

inline void apply(const double* P, const double* X, double* p) {
  for (int r = 0; r < 3; r++)
    p[r] = P[r * 4] * X[0] + P[r * 4 + 1] * X[1] + P[r * 4 + 2] * X[2] + P[r * 4 + 3];
}

void pinhole_residuals(const double* P, const RefinementContext& c, double* fvec) {
  const double f = c.focal_length;
  for (int i = 0; i < c.point_count; i++) {
    double p[3];
    apply(P, c.world_points + 3 * i, p);
    const double* uv = c.measurements + 2 * i;
    // The division by -p[2] means the camera looks along -z: with f = 100, p = (1, 2, -4) projects
    // to (25, 50).
    fvec[2 * i] = f * p[0] / (-p[2]) - uv[0];
    fvec[2 * i + 1] = f * p[1] / (-p[2]) - uv[1];
  }
}

void panoramic_residuals(const double* P, const RefinementContext& c, double* fvec) {
  for (int i = 0; i < c.point_count; i++) {
    double p[3];
    apply(P, c.world_points + 3 * i, p);
    const double* observed = c.observed_angles + 2 * i;
    const double r0 = fold_azimuth_difference(std::atan2(p[1], p[0]) - observed[0]);
    const double r1 = std::atan2(p[2], std::sqrt(p[0] * p[0] + p[1] * p[1])) - observed[1];
    // The message marks a point seen far from its bearing (a bad start, a gross outlier).
    // Near the poles any azimuth difference spans a short arc: the difference counts as the
    // arc it spans at the bearing's elevation, so that a bearing beside the pole with clean
    // data (an azimuth difference near pi, a fraction of a degree off) prints nothing.
    if (std::fabs(r0) > 3.0 && std::fabs(r0) * std::cos(observed[1]) > 3.0) std::printf("error\n");
    if (std::fabs(r1) > 3.0) std::printf("error\n");
    fvec[2 * i] = r0;
    fvec[2 * i + 1] = r1;
  }
}

}  // namespace

// Angles do not depend on length, so the bearings need not be normalised. The formulas must match
// those in panoramic_residuals.
void bearing_angles(int n, const double* bearings, double* angles) {
  for (int i = 0; i < n; i++) {
    const double* b = bearings + 3 * i;
    angles[2 * i] = std::atan2(b[1], b[0]);
    angles[2 * i + 1] = std::atan2(b[2], std::sqrt(b[0] * b[0] + b[1] * b[1]));
  }
}

double fold_azimuth_difference(double difference) {
  // A point across the +-pi seam would otherwise give a residual near +-2 pi.
  if (difference > kPi) difference -= 2.0 * kPi;
  // One turn is enough, since the difference of two azimuths stays within 2 pi: 3.1 - (-3.1) = 6.2
  // becomes about -0.083. Exactly -pi becomes pi.
  if (difference <= -kPi) difference += 2.0 * kPi;
  return difference;
}

// The two counts go unused because the loop takes its length from the context.
void projection_residuals(int, int, const double* x, double* fvec, void* context) {
  double P[12];
  projection_from_entries(x, P);
  pinhole_residuals(P, *static_cast<const RefinementContext*>(context), fvec);
}

void pano_projection_residuals(int, int, const double* x, double* fvec, void* context) {
  double P[12];
  projection_from_entries(x, P);
  panoramic_residuals(P, *static_cast<const RefinementContext*>(context), fvec);
}

// P is rebuilt from x at each evaluation, so start_rotation must stay alive for the whole search.
void pose_residuals(int, int, const double* x, double* fvec, void* context) {
  double P[12];
  const RefinementContext& c = *static_cast<const RefinementContext*>(context);
  projection_from_pose_parameters(x, c.start_rotation, P);
  pinhole_residuals(P, c, fvec);
}

void pano_pose_residuals(int, int, const double* x, double* fvec, void* context) {
  double P[12];
  const RefinementContext& c = *static_cast<const RefinementContext*>(context);
  projection_from_pose_parameters(x, c.start_rotation, P);
  panoramic_residuals(P, c, fvec);
}

}  // namespace detail
}  // namespace Zelkon
