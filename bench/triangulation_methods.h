#pragma once
// The triangulation methods compared by the benchmarks, each run over a whole dataset:
// Zelkon's forms (one track per call, and the batch call on one thread) and, where
// installed, OpenCV triangulatePoints and OpenGV triangulation::triangulate and triangulate2
// (all three two-view only), and for k views Eigen's SVD of the linear system (no
// refinement).

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "triangulation_data.h"
#include "zelkon/triangulation.h"
#include "zelkon/triangulation_batch.h"

#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Dense>
#endif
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

// A method's benchmark names: in the two-view family (Triangulate2, on views 0 and 1) and in
// the k-view family (TriangulateN); empty where it does not take part.
struct Method {
  std::string two_view, many_view;
  std::function<Prepared(const Dataset&)> prepare;
  bool two_view_only() const { return many_view.empty(); }
  const std::string& name() const { return two_view.empty() ? many_view : two_view; }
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

// All tracks in one call on the caller's thread (two views when the family is two-view).
inline Prepared zelkon_batch(const Dataset& d, int views) {
  return [&d, views](std::vector<double>& out) {
    const Views& v = d.views;
    if (views == v.k) {
      Zelkon::triangulate_batch(d.points, v.k, d.pixels.data(), v.K.data(), v.R.data(),
                                v.t.data(), out.data(), nullptr);
      return;
    }
    // The pixels of views 0 and 1 are not contiguous when k > 2: copy them, inside the
    // timing, as a caller would.
    std::vector<double> two(4 * static_cast<std::size_t>(d.points));
    for (int p = 0; p < d.points; p++)
      for (int j = 0; j < 4; j++) two[4 * p + j] = d.pixels[2 * v.k * p + j];
    Zelkon::triangulate_batch(d.points, 2, two.data(), v.K.data(), v.R.data(), v.t.data(),
                              out.data(), nullptr);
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

#ifdef ZELKON_HAVE_EIGEN
// The linear method of many views: the homogeneous 2k x 4 system of rows x P_2 - P_0 and
// y P_2 - P_1 (normalised coordinates, P = [R | t]), its singular vector of least singular
// value by Eigen's JacobiSVD; no refinement.
inline Prepared eigen_linear_svd(const Dataset& d) {
  return [&d](std::vector<double>& out) {
    const Views& v = d.views;
    const int k = v.k;
    Eigen::MatrixXd A(2 * k, 4);
    for (int p = 0; p < d.points; p++) {
      for (int i = 0; i < k; i++) {
        const double* uv = &d.pixels[2 * k * p + 2 * i];
        const double x = (uv[0] - 320) / 800, y = (uv[1] - 240) / 800;
        const double* R = &v.R[9 * i];
        const double* t = &v.t[3 * i];
        for (int c = 0; c < 3; c++) {
          A(2 * i, c) = x * R[6 + c] - R[c];
          A(2 * i + 1, c) = y * R[6 + c] - R[3 + c];
        }
        A(2 * i, 3) = x * t[2] - t[0];
        A(2 * i + 1, 3) = y * t[2] - t[1];
      }
      Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
      const Eigen::Vector4d h = svd.matrixV().col(3);
      for (int r = 0; r < 3; r++) out[3 * p + r] = h[r] / h[3];
    }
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
      {"Zelkon", "", zelkon_pinhole},
      {"Zelkon_directions", "", zelkon_direction},
      {"Zelkon_directions_zfwd", "", zelkon_direction_optical_axis},
      {"Zelkon_n", "Zelkon", zelkon_pinhole_n},
      {"Zelkon_n_directions", "Zelkon_directions", zelkon_direction_n},
      {"Zelkon_batch", "", [](const Dataset& d) { return zelkon_batch(d, 2); }},
      {"", "Zelkon_batch", [](const Dataset& d) { return zelkon_batch(d, d.views.k); }},
  };
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  m.push_back({"OpenCV_triangulatePoints", "", opencv_triangulate_points});
#endif
#ifdef ZELKON_HAVE_OPENGV
  m.push_back({"OpenGV_triangulate", "", opengv_method<opengv::triangulation::triangulate>});
  m.push_back({"OpenGV_triangulate2", "", opengv_method<opengv::triangulation::triangulate2>});
#endif
#ifdef ZELKON_HAVE_EIGEN
  m.push_back({"", "Eigen_linear_svd", eigen_linear_svd});
#endif
  return m;
}

}  // namespace triangulation_bench
