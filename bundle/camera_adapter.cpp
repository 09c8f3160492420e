/*
 * Projects a point through a camera model and, on request, writes how the pixel changes with the
 * camera's parameters. The model itself gives the pixel and the derivatives by the point; the
 * parameter derivatives are then worked out from that pixel and the normalised point, so the
 * projection has to come first. They form two rows of n, u's then v's, with the focal lengths in
 * columns 0 and 1, the principal point in 2 and 3 and distortion after them.
 */
#include "bundle/camera_adapter.h"

#include <cmath>

namespace Zelkon {
namespace detail {

int camera_parameter_count(const CameraModel& camera) {
  return CameraModel::parameter_count(camera.type());
}

int camera_focal_count(const CameraModel&) { return 2; }

CameraModel camera_with_parameters(const CameraModel& camera, const double* params) {
  return CameraModel(camera.type(), params);
}

bool project_with_jacobians(const CameraModel& camera, const double point[3], double pixel[2],
                            double* point_jacobian, double* parameter_jacobian) {
  if (!camera.project(point, pixel, point_jacobian)) return false;
  if (!parameter_jacobian) return true;
  const int n = camera_parameter_count(camera);
  const double* p = camera.params();
  double* ju = parameter_jacobian;
  double* jv = parameter_jacobian + n;
  // Cleared first because the rows are sparse: u does not depend on fy or cy, nor v on fx or cx.
  for (int i = 0; i < 2 * n; i++) parameter_jacobian[i] = 0.0;
  // pixel = f * d + c, d the distorted normalised point.
  ju[0] = (pixel[0] - p[2]) / p[0];
  jv[1] = (pixel[1] - p[3]) / p[1];
  ju[2] = 1.0;
  jv[3] = 1.0;
  const double x = point[0], y = point[1], z = point[2];
  if (camera.type() == CameraModelType::OpenCV) {
    const double a = x / z, b = y / z, r2 = a * a + b * b;
    const double fx = p[0], fy = p[1];
    ju[4] = fx * a * r2;           jv[4] = fy * b * r2;
    ju[5] = fx * a * r2 * r2;      jv[5] = fy * b * r2 * r2;
    ju[6] = fx * 2 * a * b;        jv[6] = fy * (r2 + 2 * b * b);
    ju[7] = fx * (r2 + 2 * a * a); jv[7] = fy * 2 * a * b;
    ju[8] = fx * a * r2 * r2 * r2; jv[8] = fy * b * r2 * r2 * r2;
  } else if (camera.type() == CameraModelType::OpenCVFisheye) {
    const double r = std::hypot(x, y);
    // atan2 stays finite at z = 0, where the angle is a quarter turn.
    const double theta = std::atan2(r, z);
    // theta / r, which tends to 1 / z on the axis.
    const double ratio = r > 0 ? theta / r : 1.0 / z;
    // For (3, 4, 5), r = 5 and theta = 0.785, so power starts at 0.0969; each pass multiplies it
    // by theta^2 for the next coefficient.
    double power = theta * theta * ratio;  // theta^3 / r
    for (int i = 0; i < 4; i++) {
      ju[4 + i] = p[0] * power * x;
      jv[4 + i] = p[1] * power * y;
      power *= theta * theta;
    }
  }
  for (int i = 0; i < 2 * n; i++)
    if (!std::isfinite(parameter_jacobian[i])) return false;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
