// estimate_relative_pose (a PINHOLE or OPENCV model) and its bearings form on random two-view
// scenes: n 0 to 80, outliers, points on a plane, no baseline, NaN, infinity, huge or tiny
// values, duplicates and odd options. Properties: nothing printed; refused input gives
// success false, a message, empty flags and no sample; otherwise n flags; a reported pose is
// a finite rotation with |t| = 1, its flags count inlier_count, every flagged match lies
// within max_error (Sampson error) and in front of both cameras, the rms is finite and at
// most max_error; the same input and seed repeat the result. Anything: no crash, no hang.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "geometry/camera_adapter.h"
#include "relative/essential.h"
#include "relative/five_point.h"
#include "relative/sampson.h"
#include "zelkon/two_view.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

constexpr double kF = 500.0, kCx = 320.0, kCy = 240.0;

// Sampson error (pixels, or radians for bearings) of match k and whether it lies in front.
bool check_inlier(const CameraPose& pose, const CameraModel* camera, const double* a,
                  const double* b, double max_error, int k) {
  double b1[3], b2[3], J1[6], J2[6];
  if (camera) {
    const detail::CameraAdapter cam(*camera);
    double px[2], P[2][3];
    if (!cam.bearing(a, b1) || !cam.project(b1, px, P) ||
        !detail::bearing_jacobian(b1, &P[0][0], J1))
      return false;
    if (!cam.bearing(b, b2) || !cam.project(b2, px, P) ||
        !detail::bearing_jacobian(b2, &P[0][0], J2))
      return false;
  } else {
    if (!detail::unit_bearing(a, b1) || !detail::unit_bearing(b, b2)) return false;
    detail::tangent_frame(b1, J1);
    detail::tangent_frame(b2, J2);
  }
  detail::BearingMatches m{1, b1, b2, J1, J2};
  double E[3][3];
  detail::essential_from_pose(pose, E);
  const double e = std::sqrt(detail::sampson_squared(E, m, 0));
  FUZZ_CHECK(e <= max_error * (1 + 1e-9) + 1e-12, "inlier %d at Sampson error %g, threshold %g", k,
             e, max_error);
  FUZZ_CHECK(detail::in_front(pose, b1, b2), "inlier %d behind a camera", k);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int n_points = in.in_range(0, 80);
  double R[9];
  random_rotation(in, R);
  const int shape = in.byte() % 8;  // 0: a plane, 1: no baseline, else depth
  double t[3] = {in.uniform(-1, 1), in.uniform(-1, 1), in.uniform(-0.3, 0.3)};
  if (shape == 1) t[0] = t[1] = t[2] = 0.0;
  const int outlier_percent = in.in_range(0, 60);
  const bool bearings = in.flag();
  std::vector<double> p1, p2, f1, f2;
  for (int k = 0; k < n_points; ++k) {
    double X[3] = {in.uniform(-2, 2), in.uniform(-2, 2), in.uniform(3, 9)};
    if (shape == 0) X[2] = 6.0 + 0.2 * X[0];
    double x2[3];
    for (int i = 0; i < 3; ++i)
      x2[i] = R[3 * i] * X[0] + R[3 * i + 1] * X[1] + R[3 * i + 2] * X[2] + t[i];
    if (in.in_range(0, 99) < outlier_percent)
      for (double& c : x2) c = in.uniform(-1, 1) + (&c == &x2[2] ? 5.0 : 0.0);
    p1.push_back(kF * X[0] / X[2] + kCx);
    p1.push_back(kF * X[1] / X[2] + kCy);
    p2.push_back(kF * x2[0] / x2[2] + kCx);
    p2.push_back(kF * x2[1] / x2[2] + kCy);
    const double l = std::fabs(in.scaled(-2, 2));
    for (int i = 0; i < 3; ++i) f1.push_back(X[i] * l), f2.push_back(x2[i]);
  }
  if (n_points > 0 && in.byte() % 4 == 0) {
    const int count = in.in_range(1, 5);
    for (int c = 0; c < count; ++c) {
      std::vector<double>& v = in.flag() ? (bearings ? f1 : p1) : (bearings ? f2 : p2);
      v[in.in_range(0, static_cast<int>(v.size()) - 1)] = in.any_double();
    }
  }
  const bool usual = in.byte() % 4 != 0;
  TwoViewOptions o;
  o.max_error = usual ? (bearings ? 1.0 / kF : 1.0) : in.any_double();
  o.confidence = usual ? 0.999 : in.any_double();
  o.max_iterations = usual ? 300 : in.in_range(-5, 300);
  o.min_iterations = usual ? 0 : in.in_range(-2, 30);
  o.seed = in.u64();
  o.refine = in.byte() % 8 != 0;
  // At times fewer than the points (never more: the arrays hold n_points).
  const int n = in.byte() % 32 == 0 ? std::min(in.in_range(-3, 6), n_points) : n_points;
  CameraModel camera = CameraModel::pinhole(kF, kF, kCx, kCy);
  if (!bearings && in.flag()) {
    const double k1 = in.uniform(-0.4, 0.4), k2 = in.uniform(-0.1, 0.1);
    camera = CameraModel::opencv(kF, kF, kCx, kCy, k1, k2, in.uniform(-0.01, 0.01),
                                 in.uniform(-0.01, 0.01));
  }
  auto call = [&]() {
    return bearings ? estimate_relative_pose_bearings(n, f1.data(), f2.data(), o)
                    : estimate_relative_pose(n, p1.data(), p2.data(), camera, camera, o);
  };
  const RelativePoseResult r = call();
  if (r.inliers.empty()) {
    FUZZ_CHECK(!r.success && r.message[0] != '\0' && r.iterations == 0,
               "a refusal without its message, or with samples drawn");
    return 0;
  }
  FUZZ_CHECK(static_cast<int>(r.inliers.size()) == n, "%zu flags for %d matches", r.inliers.size(),
             n);
  if (!r.success) {
    FUZZ_CHECK(r.message[0] != '\0' && r.inlier_count == 0,
               "a failure without a message or with inliers");
  } else {
    FUZZ_CHECK(r.message[0] == '\0', "success with a message: %s", r.message);
    FUZZ_CHECK(all_finite(&r.pose.R[0][0], 9) && all_finite(r.pose.t, 3), "a non-finite pose");
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double d = r.pose.R[i][0] * r.pose.R[j][0] + r.pose.R[i][1] * r.pose.R[j][1] +
                         r.pose.R[i][2] * r.pose.R[j][2];
        FUZZ_CHECK(std::fabs(d - (i == j)) < 1e-9, "R R^T off by %g", d - (i == j));
      }
    double c[3];
    detail::cross3(r.pose.R[0], r.pose.R[1], c);
    FUZZ_CHECK(detail::dot3(c, r.pose.R[2]) > 0, "a reflection");
    FUZZ_CHECK(std::fabs(detail::dot3(r.pose.t, r.pose.t) - 1.0) < 1e-9, "|t|^2 = %g",
               detail::dot3(r.pose.t, r.pose.t));
    int flagged = 0;
    for (int k = 0; k < n; ++k) {
      if (!r.inliers[k]) continue;
      ++flagged;
      const bool checked =
          bearings ? check_inlier(r.pose, nullptr, &f1[3 * k], &f2[3 * k], o.max_error, k)
                   : check_inlier(r.pose, &camera, &p1[2 * k], &p2[2 * k], o.max_error, k);
      FUZZ_CHECK(checked, "inlier %d cannot be unprojected", k);
    }
    FUZZ_CHECK(flagged == r.inlier_count && flagged > 5, "%d flags, inlier_count %d", flagged,
               r.inlier_count);
    FUZZ_CHECK(std::isfinite(r.rms) && r.rms <= o.max_error * (1 + 1e-9) + 1e-12, "rms %g", r.rms);
  }
  const RelativePoseResult again = call();
  FUZZ_CHECK(again.success == r.success && again.inliers == r.inliers &&
                 again.iterations == r.iterations &&
                 std::memcmp(&again.pose, &r.pose, sizeof r.pose) == 0,
             "the same seed gave another result");
  return 0;
}
