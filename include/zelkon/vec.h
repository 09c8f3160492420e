#pragma once

namespace Zelkon {

// Small double-precision value types: normalised image points, directions, 3-D points.
struct Vec2 {
  double x, y;
};

struct Vec3 {
  double x, y, z;
};

inline Vec2 vec2_make(double x, double y) { return Vec2{x, y}; }
inline Vec3 vec3_make(double x, double y, double z) { return Vec3{x, y, z}; }

}  // namespace Zelkon
