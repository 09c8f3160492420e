#pragma once
// What one view sees of a world point: camera coordinates, projections, angles.

#include "zelkon/vec.h"

namespace Zelkon {

// c = R*X + t, R row-major 3x3.
Vec3 transform_point(const double* R, const double* t, const double* X);

// (c.x / c.z, c.y / c.z) with c = R*X + t. Divides by c.z with its sign: no test of which side
// of the camera the point lies on.
Vec2 project_point(const double* R, const double* t, const double* X);

// out = (azimuth, elevation) = (atan2(y, x), atan2(z, sqrt(x^2 + y^2))).
void bearing_angles(const double* direction, double* out);

// r = observed angle pair - angles of c, each brought within pi of zero by a whole turn.
// Returns r[0]^2 + r[1]^2.
double angular_residual(Vec2 observed, Vec3 c, double* r);

// r = observed normalised point - project_point(R, t, X).
void reprojection_residual(Vec2 observed, const double* R, const double* t, const double* X,
                           double* r);

}  // namespace Zelkon
