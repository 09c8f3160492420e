#pragma once
// Two-view triangulation from normalised points or from directions with their angle pairs.

#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// The point whose projections best match the normalised observations p (view 0) and q
// (view 1). error, when not null, receives the length of the final residual vector (four
// components). Views that share one centre define no point: NaN in both.
Vec3 triangulate_normalized(Vec2 p, Vec2 q, const double* R0, const double* t0, const double* R1,
                            const double* t1, double* error);

// The point seen along directions d0 and d1, whose angle pairs are a0 and a1. error, when not
// null, receives the sum of the four squared wrapped angle differences (no square root).
// Views that share one centre as above.
Vec3 triangulate_bearings(Vec3 d0, Vec3 d1, Vec2 a0, Vec2 a1, const double* R0, const double* t0,
                          const double* R1, const double* t1, double* error);

}  // namespace detail
}  // namespace Zelkon
