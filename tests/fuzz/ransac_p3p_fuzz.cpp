// ZRansacP3P on random n (0 to 60), outliers, NaN, infinity, huge values, duplicates, null
// arrays and odd thresholds, confidences and iteration caps. Refused runs (thresholds of
// pi/2 or more among them) return false and change nothing; an accepted pose is a proper rotation with a finite centre, its inlier mask
// holds bestInlierCount flags, every flagged ray is within the threshold of the pose, and a
// new engine repeats the run exactly. Noise-free data with a majority of inliers (among
// separate object points, none crowded by more than two others) gives the true pose.
// Anything: no crash, no hang.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/ransac_p3p.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

using zelkon_scene::dot;

struct Data {
  int n = 0;
  double R[9], C[3];
  std::vector<double> points, rays;  // 3n each
  std::vector<bool> outlier;
  bool special = false;
};

Data make_data(FuzzInput& in) {
  Data d;
  d.special = in.byte() % 4 == 0;
  d.n = in.in_range(0, 60);
  random_rotation(in, d.R);
  const double distance = in.uniform(2, 10);
  for (int k = 0; k < 3; k++) d.C[k] = -distance * d.R[6 + k];  // looking at the origin along +z
  const int outlier_percent = in.in_range(0, 60);
  for (int i = 0; i < d.n; i++) {
    double X[3];
    if (i > 0 && in.byte() % 16 == 0) {
      std::memcpy(X, &d.points[3 * in.in_range(0, i - 1)], sizeof(X));
    } else {
      for (double& x : X) x = in.uniform(-1, 1);
    }
    double diff[3], r[3];
    for (int k = 0; k < 3; k++) diff[k] = X[k] - d.C[k];
    for (int k = 0; k < 3; k++) r[k] = dot(&d.R[3 * k], diff);
    const bool out = in.in_range(0, 99) < outlier_percent;
    if (out)
      for (double& c : r) c = in.uniform(-1, 1);
    const double len = in.uniform(0.1, 10);
    for (int k = 0; k < 3; k++) d.points.push_back(X[k]);
    for (int k = 0; k < 3; k++) d.rays.push_back(r[k] * len);
    d.outlier.push_back(out);
  }
  if (d.special && d.n > 0) {
    const int count = in.in_range(1, 6);
    for (int i = 0; i < count; i++) {
      std::vector<double>& a = in.flag() ? d.points : d.rays;
      a[in.in_range(0, 3 * d.n - 1)] = in.any_double();
    }
  }
  return d;
}

// Angle between ray k and the direction from centre C to point k, seen through rotation R.
double angle(const double* R, const double* C, const double* X, const double* ray) {
  double diff[3], dir[3];
  for (int k = 0; k < 3; k++) diff[k] = X[k] - C[k];
  for (int k = 0; k < 3; k++) dir[k] = dot(&R[3 * k], diff);
  // Unit vectors first (huge coordinates would overflow the products), then atan2 of the
  // cross and dot products, which stays accurate for tiny angles, unlike acos.
  const double ld = std::hypot(dir[0], dir[1], dir[2]), lr = std::hypot(ray[0], ray[1], ray[2]);
  for (double& c : dir) c /= ld;
  double r[3] = {ray[0] / lr, ray[1] / lr, ray[2] / lr};
  ray = r;
  const double cross[3] = {dir[1] * ray[2] - dir[2] * ray[1], dir[2] * ray[0] - dir[0] * ray[2],
                           dir[0] * ray[1] - dir[1] * ray[0]};
  return std::atan2(std::sqrt(dot(cross, cross)), dot(dir, ray));
}

struct Outcome {
  bool ok;
  int count;
  std::vector<bool> mask;
  double R[9], C[3], q[4];
};

Outcome run(const Data& d, double threshold, double confidence, int iterations, bool null_data,
            ZRansacP3P& ransac) {
  std::vector<double> points = d.points, rays = d.rays;
  ZP3PModel model;
  Outcome o;
  o.ok = ransac.RunRansac(null_data ? nullptr : points.data(), rays.data(), d.n, &model,
                          threshold, confidence, iterations, nullptr);
  o.count = ransac.bestInlierCount;
  o.mask = ransac.inlierMask;
  model.camera.GetR(o.R);
  model.camera.GetC(o.C);
  std::memcpy(o.q, model.quaternion, sizeof(o.q));
  FUZZ_CHECK(points == d.points || d.special, "RunRansac changed the object points");
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const Data d = make_data(in);
  const bool usual = in.byte() % 4 != 0;
  const double threshold = usual ? 2e-3 : in.any_double();
  const double confidence = usual ? 0.99 : in.any_double();
  const int iterations = usual ? 300 : in.in_range(-5, 300);
  const bool null_data = in.byte() % 32 == 0;

  ZRansacP3P ransac;
  const Outcome o = run(d, threshold, confidence, iterations, null_data, ransac);
  const bool refused = null_data || d.n <= 0 || std::isnan(threshold) ||
                       std::isnan(confidence) || !(threshold < 1.5707963267948966);
  if (refused || d.n < 3) {
    FUZZ_CHECK(!o.ok, "RunRansac accepted a run it must refuse (n %d)", d.n);
    FUZZ_CHECK(o.count == 0 && o.mask.empty(), "a refused run changed the results");
    return 0;
  }
  // A new engine repeats the run exactly.
  ZRansacP3P again;
  const Outcome o2 = run(d, threshold, confidence, iterations, false, again);
  FUZZ_CHECK(o.ok == o2.ok && o.count == o2.count && o.mask == o2.mask &&
                 std::memcmp(o.R, o2.R, sizeof(o.R)) == 0 &&
                 std::memcmp(o.C, o2.C, sizeof(o.C)) == 0,
             "a new engine gives another result");
  if (!o.ok || o.count <= 3) return 0;

  FUZZ_CHECK(static_cast<int>(o.mask.size()) == d.n, "mask of %zu flags for %d points",
             o.mask.size(), d.n);
  int flagged = 0;
  for (bool b : o.mask) flagged += b;
  FUZZ_CHECK(flagged == o.count, "%d flags, bestInlierCount %d", flagged, o.count);
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, o.R, o.R, RRt);
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-9, "pose rotation is not orthonormal");
  FUZZ_CHECK(all_finite(o.C, 3), "non-finite camera centre");
  for (int k = 0; k < d.n; k++) {
    if (!o.mask[k]) continue;
    const double a = angle(o.R, o.C, &d.points[3 * k], &d.rays[3 * k]);
    // The engine's angles come from acos, which resolves nothing below about
    // sqrt(2 eps) = 2.1e-8 radians: a smaller threshold cannot be honoured more closely.
    FUZZ_CHECK(a < threshold * (1 + 1e-6) + 3e-8, "inlier %d has angle %g, threshold %g", k, a,
               threshold);
  }
  if (!usual || d.special) return 0;

  // Noise-free inliers in the majority, counted over separate object points (at least 0.05
  // apart in the unit cube), none with more than two others that close: the true pose.
  // (Copies or near-copies of one point, whatever the length of their rays, add almost no
  // geometry, yet a wrong pose through them wins a consensus large enough to let the
  // adaptive cap end the search early.)
  const double kNear2 = 0.05 * 0.05;
  int inliers = 0, distinct = 0, distinct_inliers = 0, most_copies = 1;
  for (int k = 0; k < d.n; k++) {
    inliers += !d.outlier[k];
    int copies = 0;
    bool earlier_copy = false;
    for (int j = 0; j < d.n; j++) {
      double d2 = 0;
      for (int m = 0; m < 3; m++) {
        const double diff = d.points[3 * j + m] - d.points[3 * k + m];
        d2 += diff * diff;
      }
      copies += d2 < kNear2;
      earlier_copy |= j < k && d2 < kNear2;
    }
    most_copies = std::max(most_copies, copies);
    if (earlier_copy) continue;
    distinct++;
    distinct_inliers += !d.outlier[k];
  }
  if (distinct < 12 || distinct_inliers < 0.6 * distinct || most_copies > 3) return 0;
  FUZZ_CHECK(o.count >= inliers - 1, "%d inliers found of %d", o.count, inliers);
  // The pose is a sample's own (single precision, not refined): any pose that keeps every
  // inlier within the threshold may sit a few hundredths of the distance off.
  const double distance = std::sqrt(dot(d.C, d.C));
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(o.R[i] - d.R[i]) <= 5e-2, "R[%d] = %g, expected %g", i, o.R[i], d.R[i]);
  for (int i = 0; i < 3; i++)
    FUZZ_CHECK(std::fabs(o.C[i] - d.C[i]) <= 5e-2 * distance, "C[%d] = %g, expected %g", i,
               o.C[i], d.C[i]);
  return 0;
}
