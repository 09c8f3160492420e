#pragma once
// Single-precision points: Point3<float> carries object points, rays and camera-frame points;
// Point2<float> carries principal points and projected image points. Plain value types with
// no invariant; only the float instantiations are used by the library.

#include <cmath>

#include "zelkon/vec.h"

namespace Zelkon {

template <typename T>
class Point3 {
 public:
  Point3() : c_{T(0), T(0), T(0)} {}
  Point3(T x, T y, T z) : c_{x, y, z} {}

  T& x() { return c_[0]; }
  T& y() { return c_[1]; }
  T& z() { return c_[2]; }
  const T& x() const { return c_[0]; }
  const T& y() const { return c_[1]; }
  const T& z() const { return c_[2]; }

  Point3 operator+(const Point3& p) const {
    return Point3(c_[0] + p.c_[0], c_[1] + p.c_[1], c_[2] + p.c_[2]);
  }
  // This point minus p.
  Point3 operator-(const Point3& p) const {
    return Point3(c_[0] - p.c_[0], c_[1] - p.c_[1], c_[2] - p.c_[2]);
  }
  Point3 operator*(T s) const { return Point3(c_[0] * s, c_[1] * s, c_[2] * s); }

  T SquaredLength() const { return c_[0] * c_[0] + c_[1] * c_[1] + c_[2] * c_[2]; }
  T Length() const { return std::sqrt(SquaredLength()); }
  T SquaredDistance(const Point3& p) const { return (*this - p).SquaredLength(); }

  // The coordinates widened to double, for double-precision arithmetic on them.
  Vec3 ToVec3() const {
    return Vec3{static_cast<double>(c_[0]), static_cast<double>(c_[1]),
                static_cast<double>(c_[2])};
  }

 private:
  T c_[3];
};

template <typename T>
class Point2 {
 public:
  Point2() : c_{T(0), T(0)} {}
  Point2(T x, T y) : c_{x, y} {}

  T& x() { return c_[0]; }
  T& y() { return c_[1]; }
  const T& x() const { return c_[0]; }
  const T& y() const { return c_[1]; }

  Point2 operator+(const Point2& p) const { return Point2(c_[0] + p.c_[0], c_[1] + p.c_[1]); }
  Point2 operator-(const Point2& p) const { return Point2(c_[0] - p.c_[0], c_[1] - p.c_[1]); }
  Point2 operator*(T s) const { return Point2(c_[0] * s, c_[1] * s); }

 private:
  T c_[2];
};

}  // namespace Zelkon
