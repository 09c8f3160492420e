#pragma once
// The random two-view matches of the homography and fundamental-matrix fuzz targets: n 0 to
// 80 points on a plane or at depth, seen by two pinhole cameras, with outliers, duplicates
// and, at times, NaN, infinity, huge or tiny values; and the options, odd at times.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "zelkon/two_view.h"

namespace Zelkon::fuzz {

struct ProjectiveScene {
  int n = 0;  // passed to the call (at times outside 0 .. points)
  int points = 0;
  std::vector<double> p1, p2;
  TwoViewOptions options;
};

inline ProjectiveScene make_projective_scene(FuzzInput& in, bool planar_default) {
  constexpr double kF = 500.0, kCx = 320.0, kCy = 240.0;
  ProjectiveScene s;
  s.points = in.in_range(0, 80);
  double R[9];
  random_rotation(in, R);
  const double t[3] = {in.uniform(-1, 1), in.uniform(-1, 1), in.uniform(-0.3, 0.3)};
  const bool planar = (in.byte() % 4 != 0) == planar_default;
  const int outlier_percent = in.in_range(0, 60);
  for (int k = 0; k < s.points; ++k) {
    double X[3] = {in.uniform(-2, 2), in.uniform(-2, 2), in.uniform(3, 9)};
    if (planar) X[2] = 6.0 + 0.2 * X[0] - 0.1 * X[1];
    if (k > 0 && in.byte() % 16 == 0) {
      s.p1.push_back(s.p1[2 * (k - 1)]), s.p1.push_back(s.p1[2 * (k - 1) + 1]);
      s.p2.push_back(s.p2[2 * (k - 1)]), s.p2.push_back(s.p2[2 * (k - 1) + 1]);
      continue;
    }
    double x2[3];
    for (int i = 0; i < 3; ++i)
      x2[i] = R[3 * i] * X[0] + R[3 * i + 1] * X[1] + R[3 * i + 2] * X[2] + t[i];
    if (in.in_range(0, 99) < outlier_percent)
      for (double& c : x2) c = in.uniform(-1, 1) + (&c == &x2[2] ? 5.0 : 0.0);
    s.p1.push_back(kF * X[0] / X[2] + kCx);
    s.p1.push_back(kF * X[1] / X[2] + kCy);
    s.p2.push_back(kF * x2[0] / x2[2] + kCx);
    s.p2.push_back(kF * x2[1] / x2[2] + kCy);
  }
  if (s.points > 0 && in.byte() % 4 == 0) {
    const int count = in.in_range(1, 5);
    for (int c = 0; c < count; ++c) {
      std::vector<double>& v = in.flag() ? s.p1 : s.p2;
      v[in.in_range(0, static_cast<int>(v.size()) - 1)] = in.any_double();
    }
  }
  const bool usual = in.byte() % 4 != 0;
  s.options.max_error = usual ? 1.0 : in.any_double();
  s.options.confidence = usual ? 0.999 : in.any_double();
  s.options.max_iterations = usual ? 300 : in.in_range(-5, 300);
  s.options.min_iterations = usual ? 0 : in.in_range(-2, 30);
  s.options.seed = in.u64();
  s.options.refine = in.byte() % 8 != 0;
  // At times fewer than the points (never more: the arrays hold s.points).
  s.n = in.byte() % 32 == 0 ? std::min(in.in_range(-3, 8), s.points) : s.points;
  return s;
}

// The checks common to both results: refusals, flags, counts, rms; the matrix finite.
template <class Result>
void check_projective_result(const ProjectiveScene& s, const Result& r, const double* M,
                             int sample_size,
                             double (*squared_error)(const double*, const double*, const double*,
                                                     int)) {
  if (r.inliers.empty()) {
    FUZZ_CHECK(!r.success && r.message[0] != '\0' && r.iterations == 0,
               "a refusal without its message, or with samples drawn");
    return;
  }
  FUZZ_CHECK(static_cast<int>(r.inliers.size()) == s.n, "%zu flags for %d", r.inliers.size(), s.n);
  if (!r.success) {
    FUZZ_CHECK(r.message[0] != '\0' && r.inlier_count == 0, "a failure without a message");
    return;
  }
  FUZZ_CHECK(all_finite(M, 9), "a non-finite matrix");
  int flagged = 0;
  for (int k = 0; k < s.n; ++k) {
    if (!r.inliers[k]) continue;
    ++flagged;
    const double e = std::sqrt(squared_error(M, s.p1.data(), s.p2.data(), k));
    FUZZ_CHECK(e < s.options.max_error * (1 + 1e-9), "inlier %d at %g, threshold %g", k, e,
               s.options.max_error);
  }
  FUZZ_CHECK(flagged == r.inlier_count && flagged > sample_size, "%d flags, inlier_count %d",
             flagged, r.inlier_count);
  FUZZ_CHECK(std::isfinite(r.rms) && r.rms <= s.options.max_error, "rms %g", r.rms);
}

}  // namespace Zelkon::fuzz
