#pragma once
// Triangulation from any number of views: R (9 doubles) and t (3) per view, contiguous.

#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// The most views a triangulation accepts: the refinement's sizes were once counted in int
// (8k + 15 doubles), and larger counts are still refused as they were.
const int kMaxTriangulationViews = (2147483647 - 15) / 8;

// The point whose projections best match k normalised observations. error, when not null,
// receives sqrt(sum of squared residuals / k). With k < 2, or views that share one centre,
// no point is defined: returns NaN (and error NaN); with k < 2 no array is read.
Vec3 triangulate_n_normalized(int k, const Vec2* observations, const double* R, const double* t,
                              double* error);

// The point seen along k directions with their angle pairs. error, when not null, receives
// sqrt(2 * sum of squared wrapped angle differences / k). k < 2 and a shared centre as above.
Vec3 triangulate_n_bearings(int k, const Vec3* directions, const Vec2* angles, const double* R,
                            const double* t, double* error);

// The many-view error measures from the sum of squares of the final residuals of k views.
double many_view_pinhole_error(double sum_of_squares, int k);
double many_view_direction_error(double sum_of_squares, int k);

// The point and error of a triangulation that has no solution: NaN in both.
Vec3 undefined_point(double* error);

}  // namespace detail
}  // namespace Zelkon
