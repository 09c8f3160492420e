#pragma once
// The triangulation methods compared by the benchmarks, each run over a whole dataset:
// Zelkon's four forms and, where installed, OpenCV triangulatePoints and OpenGV
// triangulation::triangulate and triangulate2 (all three two-view only).

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "triangulation_data.h"
#include "zelkon/triangulation.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/relative_pose/CentralRelativeAdapter.hpp>
#include <opengv/triangulation/methods.hpp>
#endif

namespace triangulation_bench {

// Prepares what a method needs from the dataset (untimed) and returns the timed part, which
// writes 3 doubles per point. Two-view methods use views 0 and 1.
using Prepared = std::function<void(std::vector<double>& out)>;

struct Method {
  std::string name;
  bool two_view_only;
  std::function<Prepared(const Dataset&)> prepare;
};

inline Prepared zelkon_pinhole(const Dataset& d) {
  return [&d](std::vector<double>& out) {
    const Views& v = d.views;
    for (int p = 0; p < d.points; p++) {
      const double* uv = &d.pixels[2 * v.k * p];
      Zelkon::triangulate(uv, uv + 2, &out[3 * p], &v.K[0], &v.R[0], &v.t[0], &v.K[9], &v.R[9],
                          &v.t[3], nullptr, false);
    }
  };
}

inline Prepared zelkon_pinhole_n(const Dataset& d) {
  return [&d](std::vector<double>& out) {
    const Views& v = d.views;
    for (int p = 0; p < d.points; p++)
      Zelkon::triangulate_n(v.k, &d.pixels[2 * v.k * p], &out[3 * p], v.K.data(), v.R.data(),
                            v.t.data(), nullptr, false);
  };
}

inline Prepared zelkon_direction(const Dataset& d) {
  return [&d](std::vector<double>& out) {
    const Views& v = d.views;
    for (int p = 0; p < d.points; p++) {
      const double* ray = &d.rays_pano[3 * v.k * p];
      Zelkon::triangulate(ray, ray + 3, &out[3 * p], &v.R_pano[0], &v.t_pano[0], &v.R_pano[9],
                          &v.t_pano[3], nullptr);
    }
  };
}

// The same rays with z along the optical axis, where the azimuth of central rays is badly
// conditioned.
inline Prepared zelkon_direction_optical_axis(const Dataset& d) {
  return [&d](std::vector<double>& out) {
    const Views& v = d.views;
    for (int p = 0; p < d.points; p++) {
      const double* ray = &d.rays[3 * v.k * p];
      Zelkon::triangulate(ray, ray + 3, &out[3 * p], &v.R[0], &v.t[0], &v.R[9], &v.t[3], nullptr);
    }
  };
}

inline Prepared zelkon_direction_n(const Dataset& d) {
  return [&d](std::vector<double>& out) {
    const Views& v = d.views;
    for (int p = 0; p < d.points; p++)
      Zelkon::triangulate_n(v.k, &d.rays_pano[3 * v.k * p], &out[3 * p], v.R_pano.data(),
                            v.t_pano.data(), nullptr);
  };
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
// All points in one call, as OpenCV is meant to be used; views 0 and 1.
inline Prepared opencv_triangulate_points(const Dataset& d) {
  auto P0 = std::make_shared<cv::Mat>(3, 4, CV_64F), P1 = std::make_shared<cv::Mat>(3, 4, CV_64F);
  auto x0 = std::make_shared<cv::Mat>(2, d.points, CV_64F);
  auto x1 = std::make_shared<cv::Mat>(2, d.points, CV_64F);
  for (int j = 0; j < 12; j++) {
    P0->at<double>(j / 4, j % 4) = d.views.P[j];
    P1->at<double>(j / 4, j % 4) = d.views.P[12 + j];
  }
  const int k = d.views.k;
  for (int p = 0; p < d.points; p++)
    for (int r = 0; r < 2; r++) {
      x0->at<double>(r, p) = d.pixels[2 * k * p + r];
      x1->at<double>(r, p) = d.pixels[2 * k * p + 2 + r];
    }
  return [=, &d](std::vector<double>& out) {
    cv::Mat X;
    cv::triangulatePoints(*P0, *P1, *x0, *x1, X);
    for (int p = 0; p < d.points; p++)
      for (int r = 0; r < 3; r++) out[3 * p + r] = X.at<double>(r, p) / X.at<double>(3, p);
  };
}
#endif

#ifdef ZELKON_HAVE_OPENGV
// Unit rays of views 0 and 1 and their relative pose; the point comes back in view 0's
// frame and is carried to the world.
template <opengv::point_t (*method)(const opengv::relative_pose::RelativeAdapterBase&, size_t)>
Prepared opengv_method(const Dataset& d) {
  struct Data {
    opengv::bearingVectors_t f0, f1;
    Eigen::Matrix3d R0;
    Eigen::Vector3d t0;
    // In place: OpenGV's own new and delete may not match this program's.
    std::optional<opengv::relative_pose::CentralRelativeAdapter> adapter;
  };
  auto data = std::make_shared<Data>();
  const Views& v = d.views;
  const int k = v.k;
  for (int p = 0; p < d.points; p++) {
    data->f0.push_back(Eigen::Vector3d(&d.rays[3 * k * p]).normalized());
    data->f1.push_back(Eigen::Vector3d(&d.rays[3 * k * p + 3]).normalized());
  }
  using RowMajor3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
  const Eigen::Matrix3d R0 = Eigen::Map<const RowMajor3>(&v.R[0]);
  const Eigen::Matrix3d R1 = Eigen::Map<const RowMajor3>(&v.R[9]);
  const Eigen::Vector3d t0(&v.t[0]), t1(&v.t[3]);
  // Rotation from view 1 to view 0, and view 1's centre in view 0's frame.
  const Eigen::Matrix3d R01 = R0 * R1.transpose();
  const Eigen::Vector3d t01 = t0 - R01 * t1;
  data->R0 = R0;
  data->t0 = t0;
  data->adapter.emplace(data->f0, data->f1, t01, R01);
  return [data, &d](std::vector<double>& out) {
    for (int p = 0; p < d.points; p++) {
      const Eigen::Vector3d c = method(*data->adapter, p);
      const Eigen::Vector3d X = data->R0.transpose() * (c - data->t0);
      for (int r = 0; r < 3; r++) out[3 * p + r] = X[r];
    }
  };
}
#endif

inline std::vector<Method> all_methods() {
  std::vector<Method> m = {
      {"Zelkon triangulate (pinhole)", true, zelkon_pinhole},
      {"Zelkon triangulate (direction)", true, zelkon_direction},
      {"Zelkon triangulate (direction, z fwd)", true, zelkon_direction_optical_axis},
      {"Zelkon triangulate_n (pinhole)", false, zelkon_pinhole_n},
      {"Zelkon triangulate_n (direction)", false, zelkon_direction_n},
  };
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  m.push_back({"OpenCV triangulatePoints", true, opencv_triangulate_points});
#endif
#ifdef ZELKON_HAVE_OPENGV
  m.push_back({"OpenGV triangulate", true, opengv_method<opengv::triangulation::triangulate>});
  m.push_back({"OpenGV triangulate2", true, opengv_method<opengv::triangulation::triangulate2>});
#endif
  return m;
}

}  // namespace triangulation_bench
