#pragma once
// Single-precision points: Point3<float> carries object and camera-frame points, Point2<float>
// principal points and projected image points. Plain value types, coordinates reached only
// through their accessors.

#include <cmath>

namespace Zelkon {

template <typename T>
class Point3 {
 public:
  Point3() : x_(0), y_(0), z_(0) {}
  Point3(T x, T y, T z) : x_(x), y_(y), z_(z) {}

  T& x() { return x_; }
  T& y() { return y_; }
  T& z() { return z_; }
  const T& x() const { return x_; }
  const T& y() const { return y_; }
  const T& z() const { return z_; }

  Point3 operator+(const Point3& o) const { return Point3(x_ + o.x_, y_ + o.y_, z_ + o.z_); }
  Point3 operator-(const Point3& o) const { return Point3(x_ - o.x_, y_ - o.y_, z_ - o.z_); }
  Point3 operator*(T s) const { return Point3(x_ * s, y_ * s, z_ * s); }

  T SquaredLength() const { return x_ * x_ + y_ * y_ + z_ * z_; }
  T Length() const { return std::sqrt(SquaredLength()); }
  T SquaredDistance(const Point3& o) const { return (*this - o).SquaredLength(); }

 private:
  T x_, y_, z_;
};

template <typename T>
class Point2 {
 public:
  Point2() : x_(0), y_(0) {}
  Point2(T x, T y) : x_(x), y_(y) {}

  T& x() { return x_; }
  T& y() { return y_; }
  const T& x() const { return x_; }
  const T& y() const { return y_; }

 private:
  T x_, y_;
};

}  // namespace Zelkon
