#include "triangulation/linear_system.h"

#include "numeric/matrix.h"

namespace Zelkon {

void direction_rows(Vec3 direction, const double* R, const double* t, double* A, double* b) {
  const double dx = direction.x, dy = direction.y, dz = direction.z;
  for (int j = 0; j < 3; j++) {
    A[j] = dz * R[j] - dx * R[6 + j];
    A[3 + j] = dz * R[3 + j] - dy * R[6 + j];
  }
  b[0] = t[2] * dx - t[0] * dz;
  b[1] = t[2] * dy - t[1] * dz;
}

Vec3 pinhole_direction(Vec2 observation) { return vec3_make(observation.x, observation.y, 1.0); }

void solve_and_refine(const double* A, const double* b, int m, lmdif_residual fcn, double tol,
                      TriangulationContext* context, double* X) {
  dgelsy_driver(A, b, X, m, 3, 1);
  lmdif_driver(fcn, m, 3, X, tol, context);
}

}  // namespace Zelkon
