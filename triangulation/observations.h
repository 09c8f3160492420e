#pragma once
// Turning what the caller passes into what the triangulation works on.

#include "zelkon/vec.h"

namespace Zelkon {

// The normalised observation of image point (u, v): n = K^-1 * (u, v, w) with w = -1 when
// negative_z and +1 otherwise, divided by n[2].
Vec2 normalize_image_point(const double* K, const double* point, bool negative_z);

// Whether every value a pinhole view (point, K, R, t) or a direction view (direction, R, t)
// contributes is finite.
bool pinhole_view_finite(const double* point, const double* K, const double* R, const double* t);
bool direction_view_finite(const double* direction, const double* R, const double* t);

}  // namespace Zelkon
