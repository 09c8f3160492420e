#include "zelkon/projection_refinement.h"

#include "numeric/lmdif.h"
#include "numeric/scratch.h"
#include "resection/projection_refinement_context.h"

namespace Zelkon {

namespace {

const double kTolerance = 1e-5;
const int kMinimumPoints = 6;

int refine_entries(lmdif_residual residuals, RefinementContext context,
                   const double* initial_P, double* refined_P) {
  double x[11];
  for (int i = 0; i < 11; i++) x[i] = initial_P[i];
  lmdif_driver(residuals, 2 * context.point_count, 11, x, kTolerance, &context);
  for (int i = 0; i < 11; i++) refined_P[i] = x[i];
  refined_P[11] = 1.0;
  return 0;
}

int refine_pose(lmdif_residual residuals, RefinementContext context, const double* initial_P,
                double* refined_P) {
  double x[6];
  pose_parameters_from_projection(initial_P, x);
  lmdif_driver(residuals, 2 * context.point_count, 6, x, kTolerance, &context);
  projection_from_pose_parameters(x, refined_P);
  return 0;
}

}  // namespace

int find_projection_3x4_nonlinear(int n, const double* world_points, const double* image_points,
                                  const double* initial_P, double* refined_P, double f) {
  if (n < kMinimumPoints) return -1;
  return refine_entries(projection_residuals, {n, world_points, image_points, f, nullptr},
                        initial_P, refined_P);
}

int pano_find_projection_3x4_nonlinear(int n, const double* world_points,
                                       const double* bearings, const double* initial_P,
                                       double* refined_P) {
  if (n < kMinimumPoints) return -1;
  Scratch<double> angles(2 * static_cast<std::size_t>(n));
  bearing_angles(n, bearings, angles.data());
  return refine_entries(pano_projection_residuals,
                        {n, world_points, bearings, 0.0, angles.data()}, initial_P, refined_P);
}

int find_projection_3x4_nonlinear_quat(int n, const double* world_points,
                                       const double* image_points, const double* initial_P,
                                       double* refined_P, double f) {
  if (n < kMinimumPoints) return -1;
  return refine_pose(pose_residuals, {n, world_points, image_points, f, nullptr}, initial_P,
                     refined_P);
}

int pano_find_projection_3x4_nonlinear_quat(int n, const double* world_points,
                                            const double* bearings, const double* initial_P,
                                            double* refined_P) {
  if (n < kMinimumPoints) return -1;
  Scratch<double> angles(2 * static_cast<std::size_t>(n));
  bearing_angles(n, bearings, angles.data());
  return refine_pose(pano_pose_residuals, {n, world_points, bearings, 0.0, angles.data()},
                     initial_P, refined_P);
}

}  // namespace Zelkon
