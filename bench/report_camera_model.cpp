// Camera models against OpenCV on the same points and coefficients: the largest difference
// between Zelkon's and OpenCV's pixels (projectPoints, fisheye::projectPoints) and bearings
// (undistortPoints, up to 1000 iterations), and Zelkon's own round trips, per model set: every
// model OpenCV has (SIMPLE_RADIAL and RADIAL as 4 distCoeffs, the eight-parameter OPENCV as 4,
// OPENCV as 5, FULL_OPENCV as 8).
// Usage: zelkon-report-camera-model [--quick] [--csv DIR]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera_model_data.h"
#include "report_csv.h"

namespace {

// Gets the angle in radians from atan2(|a x b|, a . b), so neither vector has to be unit length.
// It keeps its digits near zero, where acos of a dot product close to 1 loses them: a = (0, 0, 1)
// and b = (0, 0.001, 1) give atan2(0.001, 1), about 0.001.
double angle(const double a[3], const double b[3]) {
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = report_csv::parse_quick(argc, argv);
  const int n = quick ? 2000 : 20000;
  report_csv::Table csv("camera_model_agreement",
                        {"model", "points", "roundtrip_px", "roundtrip_rad", "opencv_px", "opencv_rad"});
  std::printf("Camera models, %d points over each model's field\n\n", n);
  std::printf("%-22s %14s %14s %14s %14s\n", "model", "round trip px", "round trip rad",
              "vs OpenCV px", "vs OpenCV rad");
  for (const camera_bench::ModelSet& set : camera_bench::model_sets()) {
    const std::vector<double> X = camera_bench::cap_points(set.half_fov, n, 41);
    std::vector<double> px(2 * n), b(3 * n);
    double trip_px = 0, trip_rad = 0;
    for (int i = 0; i < n; i++) {
      double back[2];
      set.model.project(&X[3 * i], &px[2 * i]);
      set.model.unproject(&px[2 * i], &b[3 * i]);
      set.model.project(&b[3 * i], back);
      trip_px = std::fmax(trip_px, std::hypot(back[0] - px[2 * i], back[1] - px[2 * i + 1]));
      trip_rad = std::fmax(trip_rad, angle(&b[3 * i], &X[3 * i]));
    }
    double cv_px = NAN, cv_rad = NAN;
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
    const cv::Mat points(n, 1, CV_64FC3, const_cast<double*>(X.data()));
    const cv::Mat pixels(n, 1, CV_64FC2, px.data());
    cv::Mat cv_pixels, cv_norm;
    camera_bench::opencv_project(set.model, points, cv_pixels);
    camera_bench::opencv_undistort(set.model, pixels, cv_norm, 1000);
    cv_px = cv_rad = 0;
    for (int i = 0; i < n; i++) {
      const cv::Vec2d p = cv_pixels.at<cv::Vec2d>(i), q = cv_norm.at<cv::Vec2d>(i);
      cv_px = std::fmax(cv_px, std::hypot(p[0] - px[2 * i], p[1] - px[2 * i + 1]));
      const double ray[3] = {q[0], q[1], 1.0};
      cv_rad = std::fmax(cv_rad, angle(ray, &b[3 * i]));
    }
#endif
    std::printf("%-22s %14.2e %14.2e %14.2e %14.2e\n", set.name.c_str(), trip_px, trip_rad, cv_px, cv_rad);
    csv.row({set.name, n, trip_px, trip_rad, cv_px, cv_rad});
  }
  return 0;
}
