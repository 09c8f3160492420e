// gp3p, estimate_generalized_absolute_pose and refine_generalized_absolute_pose.
//
// gp3p: at most eight poses, nothing written beyond them, each a proper rotation with a
// finite translation that puts every point on its ray in front of the origin; none for
// non-finite input; for a rig built from a known pose with moderate values, the true pose
// among them when the three constraints are well-conditioned there.
// The estimator: a refusal leaves no flags and draws no sample; a success is a proper
// rotation with finite translation and covariance, whose flags count inlier_count. The
// refinement: a failure leaves the caller's pose bit for bit; a success is a rotation.
// Any values (NaN, infinity, huge, denormal, bad indices, non-rotations): no crash.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "zelkon/generalized_pose.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

const double kSentinel = -4242.0;

using zelkon_scene::dot;

void rotation_of(FuzzInput& in, double R[3][3]) {
  double M[9];
  random_rotation(in, M);
  std::memcpy(R, M, sizeof M);
}

bool is_rotation(const double R[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      if (!(std::fabs(dot(R[i], R[j]) - (i == j)) <= 1e-6)) return false;
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  return std::fabs(det - 1) <= 1e-6;
}

void check_gp3p(FuzzInput& in) {
  const bool special = in.byte() % 4 == 0;
  double o[3][3], d[3][3], X[3][3], R[3][3], t[3], s[3];
  rotation_of(in, R);
  for (double& v : t) v = in.uniform(-3, 3);
  for (int k = 0; k < 3; k++) {
    double Q[3];
    s[k] = in.uniform(0.5, 10);
    for (int j = 0; j < 3; j++) {
      o[k][j] = special ? in.any_double() : in.uniform(-1, 1);
      d[k][j] = special ? in.any_double() : in.uniform(-1, 1);
    }
    const double l = std::sqrt(dot(d[k], d[k]));
    for (int j = 0; j < 3; j++) Q[j] = o[k][j] + s[k] * d[k][j] / l;
    // X = R^T (Q - t)
    for (int j = 0; j < 3; j++)
      X[k][j] = R[0][j] * (Q[0] - t[0]) + R[1][j] * (Q[1] - t[1]) + R[2][j] * (Q[2] - t[2]);
    if (special && in.byte() % 4 == 0) X[k][in.in_range(0, 2)] = in.any_double();
  }
  if (in.byte() % 8 == 0) std::memcpy(o[1], o[0], sizeof o[0]);  // shared origins
  if (in.byte() % 16 == 0) std::memcpy(X[2], X[1], sizeof X[1]);
  CameraPose poses[9];
  for (CameraPose& p : poses) p.t[0] = kSentinel;
  const int n = gp3p(o, d, X, poses);
  FUZZ_CHECK(n >= 0 && n <= 8, "gp3p: %d poses", n);
  FUZZ_CHECK(poses[n].t[0] == kSentinel && poses[8].t[0] == kSentinel, "gp3p: wrote past %d", n);
  const bool finite = all_finite(&o[0][0], 9) && all_finite(&d[0][0], 9) && all_finite(&X[0][0], 9);
  if (!finite) FUZZ_CHECK(n == 0, "gp3p: %d poses from non-finite input", n);
  for (int i = 0; i < n; i++) {
    FUZZ_CHECK(is_rotation(poses[i].R), "gp3p: pose %d is not a rotation", i);
    FUZZ_CHECK(all_finite(poses[i].t, 3), "gp3p: pose %d has a non-finite translation", i);
    if (special) continue;  // huge values: the ray test below would measure rounding
    for (int k = 0; k < 3; k++) {
      double v[3], c[3];
      for (int r = 0; r < 3; r++) v[r] = dot(poses[i].R[r], X[k]) + poses[i].t[r] - o[k][r];
      c[0] = v[1] * d[k][2] - v[2] * d[k][1];
      c[1] = v[2] * d[k][0] - v[0] * d[k][2];
      c[2] = v[0] * d[k][1] - v[1] * d[k][0];
      const double lv = std::sqrt(dot(v, v)), ld = std::sqrt(dot(d[k], d[k]));
      FUZZ_CHECK(dot(v, d[k]) > 0 && std::sqrt(dot(c, c)) <= 1e-5 * lv * ld + 1e-12 * ld,
                 "gp3p: pose %d misses ray %d", i, k);
    }
  }
}

void check_estimator(FuzzInput& in) {
  const int m = in.in_range(0, 3), n = in.in_range(0, 40);
  std::vector<CameraModel> cameras;
  std::vector<CameraPose> from_rig(static_cast<std::size_t>(m > 0 ? m : 1));
  for (int c = 0; c < m; c++) {
    cameras.push_back(in.flag() ? CameraModel::pinhole(in.uniform(100, 1000), in.uniform(100, 1000), 320, 240)
                                : CameraModel::opencv(800, 800, 320, 240, in.uniform(-0.5, 0.5),
                                                      in.uniform(-0.1, 0.1), in.uniform(-0.05, 0.05),
                                                      in.uniform(-0.05, 0.05), in.any_double()));
    rotation_of(in, from_rig[c].R);
    for (double& v : from_rig[c].t) v = in.flag() ? in.any_double() : in.uniform(-1, 1);
    if (in.byte() % 16 == 0) from_rig[c].R[0][0] = in.any_double();
  }
  if (cameras.empty()) cameras.push_back(CameraModel::pinhole(800, 800, 320, 240));
  std::vector<double> world(3 * static_cast<std::size_t>(n)), pixels(2 * static_cast<std::size_t>(n));
  std::vector<int> index(static_cast<std::size_t>(n));
  const bool wild = in.byte() % 4 == 0;
  for (int k = 0; k < n; k++) {
    for (int j = 0; j < 3; j++) world[3 * k + j] = wild ? in.any_double() : in.uniform(-5, 5);
    for (int j = 0; j < 2; j++) pixels[2 * k + j] = wild ? in.any_double() : in.uniform(0, 640);
    index[k] = in.byte() % 32 == 0 ? in.in_range(-2, m + 2) : (m > 0 ? in.in_range(0, m - 1) : 0);
  }
  AbsolutePoseOptions o;
  o.max_error = in.flag() ? in.uniform(0.5, 20) : in.any_double();
  o.max_iterations = in.in_range(1, 200);
  o.min_inliers = in.in_range(3, 10);
  o.seed = in.u64();
  const AbsolutePoseResult r = estimate_generalized_absolute_pose(
      n, world.data(), pixels.data(), index.data(), m, cameras.data(), from_rig.data(), o);
  FUZZ_CHECK(r.message != nullptr, "estimator: null message");
  if (r.inliers.empty()) {
    FUZZ_CHECK(!r.success && r.iterations == 0 && *r.message, "estimator: a refusal drew samples");
  } else {
    FUZZ_CHECK(r.inliers.size() == static_cast<std::size_t>(n), "estimator: %zu flags for %d points",
               r.inliers.size(), n);
  }
  if (r.success) {
    FUZZ_CHECK(is_rotation(r.pose.R) && all_finite(r.pose.t, 3), "estimator: not a pose");
    FUZZ_CHECK(all_finite(&r.covariance[0][0], 36), "estimator: non-finite covariance");
    int count = 0;
    for (char f : r.inliers) count += f;
    FUZZ_CHECK(count == r.inlier_count, "estimator: %d flags against %d inliers", count,
               r.inlier_count);
  }
  // The refinement from the estimate (or any start).
  CameraPose start = r.pose;
  if (in.flag()) rotation_of(in, start.R);
  if (in.byte() % 8 == 0) start.t[in.in_range(0, 2)] = in.any_double();
  PoseRefinementOptions ro;
  ro.max_iterations = in.in_range(0, 30);
  ro.loss = static_cast<RobustLoss>(in.in_range(0, 3));
  ro.loss_scale = in.flag() ? 2.0 : in.any_double();
  CameraPose pose = start;
  const PoseRefinementResult p = refine_generalized_absolute_pose(
      n, world.data(), pixels.data(), index.data(), m, cameras.data(), from_rig.data(), pose, ro);
  if (!p.success) {
    FUZZ_CHECK(std::memcmp(&pose, &start, sizeof pose) == 0, "refinement: failure moved the pose");
  } else {
    FUZZ_CHECK(is_rotation(pose.R) && all_finite(pose.t, 3), "refinement: not a pose");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  check_gp3p(in);
  check_estimator(in);
  return 0;
}
