#pragma once
// Triangulation from any number of views: R (9 doubles) and t (3) per view, contiguous.

#include "zelkon/vec.h"

namespace Zelkon {

// The point whose projections best match k normalised observations; refined with tolerance
// 1e-5. error, when not null, receives sqrt(sum of squared residuals / k). With k < 2 no
// point is defined: returns NaN (and error NaN) without reading any array.
Vec3 triangulate_n_normalized(int k, const Vec2* observations, const double* R, const double* t,
                              double* error);

// The point seen along k directions with their angle pairs; refined with tolerance 1e-5.
// error, when not null, receives sqrt(2 * sum of squared wrapped angle differences / k).
// k < 2 as above.
Vec3 triangulate_n_bearings(int k, const Vec3* directions, const Vec2* angles, const double* R,
                            const double* t, double* error);

// The point and error of a triangulation that has no solution: NaN in both.
Vec3 undefined_point(double* error);

}  // namespace Zelkon
