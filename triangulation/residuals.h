#pragma once
// Residual routines of the triangulation refinements (n = 3 parameters, the point). Each
// reads its observations, rotations and translations from the TriangulationContext passed
// as context and never writes it.

namespace Zelkon {

// m = 4: first_observation - projection in view 0, then the same for view 1.
void two_view_reprojection_residuals(int m, int n, const double* x, double* fvec, void* context);
// m = 4: the wrapped angle differences of view 0, then of view 1.
void two_view_angular_residuals(int m, int n, const double* x, double* fvec, void* context);

// m = 2 * view_count: two reprojection residuals per view, in view order.
void n_view_reprojection_residuals(int m, int n, const double* x, double* fvec, void* context);
// m = 2 * view_count: two wrapped angle differences per view, in view order.
void n_view_angular_residuals(int m, int n, const double* x, double* fvec, void* context);

}  // namespace Zelkon
