#pragma once
// The linear least-squares system of a triangulation, two rows per view, and its solution
// refined by Levenberg-Marquardt.

#include "numeric/lmdif.h"
#include "triangulation/context.h"
#include "zelkon/vec.h"

namespace Zelkon {

// Rows r0 - x*r2 and r1 - y*r2 of R (into A, 2x3) with right-hand sides t[2]*x - t[0] and
// t[2]*y - t[1]: the point projects to the normalised observation (x, y).
void pinhole_rows(Vec2 observation, const double* R, const double* t, double* A, double* b);

// Rows dz*r0 - dx*r2 and dz*r1 - dy*r2 with right-hand sides t[2]*dx - t[0]*dz and
// t[2]*dy - t[1]*dz: R*X + t is parallel to the direction in the x-z and y-z planes.
void direction_rows(Vec3 direction, const double* R, const double* t, double* A, double* b);

// X (3 doubles) = the least-squares solution of the m x 3 system A*X = b, then refined by
// fcn over m residuals with the given tolerance and context.
void solve_and_refine(const double* A, const double* b, int m, lmdif_residual fcn, double tol,
                      TriangulationContext* context, double* X);

}  // namespace Zelkon
