#pragma once
// The plain record of a camera: focal length, two distortion terms (kept and written but
// applied nowhere), rotation and translation with x_cam = R X + t, and the derived centre.

#include "geometry/gl_view.h"
#include "zelkon/camera.h"
#include "zelkon/point.h"

namespace Zelkon {
namespace detail {

// K = [[f, 0, cx], [0, f, cy], [0, 0, -1]]: the intrinsic matrix of a type 0 camera.
void MakeK(double f, double cx, double cy, double K[9]);

struct CameraParams {
  // f = 1, everything else zero.
  CameraParams();
  // Copies the five and derives C = -R^T t.
  CameraParams(double f, double k1, double k2, const double R[3][3], const double t[3]);

  // A type 0 camera with K = MakeK(f, 0, 0), this R and C, and principal point
  // (width / 2, height / 2) in single precision, or the given one.
  ZCVCamera ToCamera(double width, double height) const;
  ZCVCamera ToCamera(Point2<float> pp) const;
  // GLView(ToCamera(width, height), width, height, near, far).
  GLView ToView(double width, double height, double near, double far) const;

  double f;
  double k1;
  double k2;
  double R[3][3];
  double t[3];
  double C[3];
};

}  // namespace detail
}  // namespace Zelkon
