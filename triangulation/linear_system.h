#pragma once
// The linear least-squares system of a triangulation, two rows per view, and its solution
// refined by Levenberg-Marquardt.

#include "numeric/lmdif.h"
#include "triangulation/context.h"
#include "zelkon/vec.h"

namespace Zelkon {

// Rows dz*r0 - dx*r2 and dz*r1 - dy*r2 of R (into A, 2x3) with right-hand sides
// t[2]*dx - t[0]*dz and t[2]*dy - t[1]*dz: R*X + t is parallel to the direction in the x-z
// and y-z planes. For a pinhole view with normalised observation (x, y) the direction is
// (x, y, 1), which gives exactly the rows r0 - x*r2, r1 - y*r2 and t[2]*x - t[0],
// t[2]*y - t[1].
void direction_rows(Vec3 direction, const double* R, const double* t, double* A, double* b);

// The direction (x, y, 1) whose rows are those of a normalised observation.
Vec3 pinhole_direction(Vec2 observation);

// X (3 doubles) = the least-squares solution of the m x 3 system A*X = b, then refined by
// fcn over m residuals with the given tolerance and context.
void solve_and_refine(const double* A, const double* b, int m, lmdif_residual fcn, double tol,
                      TriangulationContext* context, double* X);

}  // namespace Zelkon
