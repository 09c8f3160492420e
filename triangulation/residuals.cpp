/*
 * Fills the residual vector of a refinement from the current point x and the views held in a
 * TriangulationContext. The void pointer is cast back without a check, so the caller must pass
 * that type with the fields the chosen routine reads filled in. The size arguments are ignored,
 * and fvec needs room for two values per view.
 */
#include "triangulation/residuals.h"

#include "triangulation/context.h"
#include "triangulation/view_geometry.h"

namespace Zelkon {

namespace {

const TriangulationContext& context_of(void* context) {
  return *static_cast<const TriangulationContext*>(context);
}

}  // namespace

void two_view_reprojection_residuals(int, int, const double* x, double* fvec, void* context) {
  const TriangulationContext& c = context_of(context);
  reprojection_residual(c.first_observation, c.first_rotation, c.first_translation, x, fvec);
  reprojection_residual(c.second_observation, c.second_rotation, c.second_translation, x, fvec + 2);
}

void two_view_angular_residuals(int, int, const double* x, double* fvec, void* context) {
  const TriangulationContext& c = context_of(context);
  // Here the observations are angle pairs, compared with the point after its move into the view's
  // frame.
  angular_residual(c.first_observation, transform_point(c.first_rotation, c.first_translation, x),
                   fvec);
  angular_residual(c.second_observation,
                   transform_point(c.second_rotation, c.second_translation, x), fvec + 2);
}

void n_view_reprojection_residuals(int, int, const double* x, double* fvec, void* context) {
  const TriangulationContext& c = context_of(context);
  // View 2 reads its rotation from offset 18 and its translation from 6, and writes fvec[4] and
  // fvec[5].
  for (int i = 0; i < c.view_count; i++)
    reprojection_residual(c.observations[i], c.rotations + 9 * i, c.translations + 3 * i, x,
                          fvec + 2 * i);
}

void n_view_angular_residuals(int, int, const double* x, double* fvec, void* context) {
  const TriangulationContext& c = context_of(context);
  for (int i = 0; i < c.view_count; i++)
    angular_residual(c.observations[i],
                     transform_point(c.rotations + 9 * i, c.translations + 3 * i, x), fvec + 2 * i);
}

}  // namespace Zelkon
