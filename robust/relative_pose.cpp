// estimate_relative_pose and its bearings form.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/camera_adapter.h"
#include "relative/essential.h"
#include "relative/five_point.h"
#include "relative/projective.h"
#include "relative/sampson.h"
#include "robust/lo_ransac.h"
#include "robust/relative_pose_estimator.h"
#include "robust/two_view_checks.h"
#include "zelkon/two_view.h"

namespace Zelkon {

namespace {

constexpr double kHalfPi = 1.57079632679489661923;
// How far the final refinement's support reaches past the threshold: the Sampson errors of
// inliers with noise of the threshold's size reach three times it.
constexpr double kSupportFactor = 3.0;
// Rounds of the final refinement, each on the support of the pose before it.
constexpr int kFinalRounds = 3;
// A pure rotation explains the inliers when this share of them lies within kRotationReach
// thresholds of the rotation that best maps the bearings of camera 1 onto those of camera 2.
constexpr double kRotationShare = 0.9;
constexpr double kRotationReach = 3.0;

// The data of one run: unit bearings, their Jacobians, and what the final checks need.
struct Problem {
  std::vector<double> b1, b2, J1, J2;
  std::vector<int> kept;            // the input numbers of the usable matches
  const double* pixels2 = nullptr;  // null for bearings
  const CameraModel* camera2 = nullptr;
  int n_input = 0;

  detail::BearingMatches matches() const {
    detail::BearingMatches m;
    m.n = static_cast<int>(kept.size());
    m.b1 = b1.data();
    m.b2 = b2.data();
    m.J1 = J1.data();
    m.J2 = J2.data();
    return m;
  }
};

// Error of the pure-rotation model for usable match j: pixels in image 2 (the pixel forms) or
// the angle (bearings).
double rotation_error(const Problem& p, const double R[3][3], int j) {
  const double* b1 = &p.b1[3 * j];
  double x[3];
  for (int i = 0; i < 3; ++i) x[i] = R[i][0] * b1[0] + R[i][1] * b1[1] + R[i][2] * b1[2];
  if (p.camera2 == nullptr) {
    const double* b2 = &p.b2[3 * j];
    double c[3];
    detail::cross3(x, b2, c);
    return std::atan2(std::sqrt(detail::dot3(c, c)), detail::dot3(x, b2));
  }
  double uv[2];
  if (!p.camera2->project(x, uv)) return INFINITY;
  const double* q = p.pixels2 + 2 * p.kept[j];
  return std::hypot(uv[0] - q[0], uv[1] - q[1]);
}

// The rotation that best maps the bearings b1 onto b2 of the matches idx[0..m) for which
// `use` holds (Kabsch: the orthogonal factor of the sum of b2 b1^T, determinant +1).
template <class Use>
void fit_rotation(const Problem& p, const int* idx, int m, Use use, double R[3][3]) {
  Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
  for (int j = 0; j < m; ++j) {
    if (!use(j)) continue;
    const Eigen::Map<const Eigen::Vector3d> a(&p.b1[3 * idx[j]]), b(&p.b2[3 * idx[j]]);
    H += b * a.transpose();
  }
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
  D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1.0 : 1.0;
  const Eigen::Matrix3d Rm = svd.matrixU() * D * svd.matrixV().transpose();
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) R[i][k] = Rm(i, k);
}

// Whether a rotation alone (no baseline) explains the inliers idx[0..m): fitted to all of
// them, then twice more to those it explains, so that the few wrong matches among the
// inliers of an arbitrary t do not pull it. (Every match of a pure rotation meets the
// epipolar constraint of every t, wrong ones included when they happen to.)
bool explained_by_rotation(const Problem& p, const int* idx, int m, double max_error) {
  double R[3][3];
  fit_rotation(
      p, idx, m, [](int) { return true; }, R);
  const double reach = kRotationReach * max_error;
  int within = 0;
  for (int round = 0; round < 3; ++round) {
    double next[3][3];
    fit_rotation(
        p, idx, m, [&](int j) { return rotation_error(p, R, idx[j]) < reach; }, next);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) R[i][k] = next[i][k];
  }
  for (int j = 0; j < m; ++j) within += rotation_error(p, R, idx[j]) < reach;
  return within >= kRotationShare * m;
}

// A planar scene: the homography of the inliers idx[0..m) (between normalised image points)
// explains kPlanarShare of them within twice the threshold. The essential matrix of a plane
// is then poorly conditioned (the Sampson cost has a shallow valley between the two motions
// that fit the plane), while the homography is well conditioned: its two visible
// decompositions (decompose_homography's) become the candidates, and the one that puts the
// most inliers in front of both cameras wins, ties going to the lower MSAC cost. When it puts
// at least kPlanarFront of the inliers in front, it replaces the pose. Returns whether it did.
constexpr double kPlanarShare = 0.8;
constexpr double kPlanarFront = 0.98;

bool choose_planar_motion(const Problem& p, const detail::RelativePoseEstimator& est,
                          const int* idx, int m, double max_error, CameraPose* pose) {
  std::vector<double> a(2 * static_cast<std::size_t>(m)), b(2 * static_cast<std::size_t>(m));
  std::vector<int> all(static_cast<std::size_t>(m));
  std::vector<double> scale(static_cast<std::size_t>(m));
  for (int j = 0; j < m; ++j) {
    const double* b1 = &p.b1[3 * idx[j]];
    const double* b2 = &p.b2[3 * idx[j]];
    if (!(b1[2] > 0.1 && b2[2] > 0.1)) return false;  // normalised points need z > 0
    a[2 * j] = b1[0] / b1[2];
    a[2 * j + 1] = b1[1] / b1[2];
    b[2 * j] = b2[0] / b2[2];
    b[2 * j + 1] = b2[1] / b2[2];
    all[j] = j;
    // Normalised units per unit of the observations in image 2 (1 / f for pixels).
    const double* J = &p.J2[6 * idx[j]];
    double s2 = 0.0;
    for (int i = 0; i < 6; ++i) s2 += J[i] * J[i];
    scale[j] = std::sqrt(s2 / 2.0) / b2[2];
  }
  std::vector<double> sorted = scale;
  std::nth_element(sorted.begin(), sorted.begin() + m / 2, sorted.end());
  const double reach = 2.0 * max_error * sorted[m / 2];
  double H[9];
  if (!detail::homography_dlt(a.data(), b.data(), all.data(), m, H)) return false;
  detail::refine_homography(a.data(), b.data(), all.data(), m, 0.5 * reach, 10, H);
  int explained = 0;
  for (int j = 0; j < m; ++j)
    explained += detail::transfer_squared(H, a.data(), b.data(), j) < reach * reach;
  if (explained < kPlanarShare * m) return false;
  HomographyMotion motions[4];
  const int count = detail::decompose_euclidean_homography(H, motions);
  int best_front = -1;
  double best_cost = INFINITY;
  CameraPose best = *pose;
  for (int s = 0; s < count; ++s) {
    const CameraPose& q = motions[s].pose;
    int front = 0;
    for (int j = 0; j < m; ++j) front += detail::in_front(q, &p.b1[3 * idx[j]], &p.b2[3 * idx[j]]);
    int inliers = 0;
    const double cost = est.score(q, INFINITY, &inliers);
    if (front > best_front || (front == best_front && cost < best_cost)) {
      best_front = front;
      best_cost = cost;
      best = q;
    }
  }
  if (best_front < kPlanarFront * m) return false;
  *pose = best;
  return true;
}

RelativePoseResult refused(const char* message) {
  RelativePoseResult r;
  r.message = message;
  return r;
}

RelativePoseResult failed(int n, int iterations, const char* message) {
  RelativePoseResult r;
  r.inliers.assign(static_cast<std::size_t>(n), 0);
  r.iterations = iterations;
  r.message = message;
  return r;
}

// The run on checked, unit bearings; threshold in the units of the Jacobians.
RelativePoseResult run(const Problem& p, const TwoViewOptions& options) {
  const int n = static_cast<int>(p.kept.size());
  if (n < 5)
    return failed(p.n_input, 0,
                  "fewer than five matches lie inside the camera models' valid fields");
  detail::RelativePoseEstimator est;
  est.n = n;
  est.threshold2 = options.max_error * options.max_error;
  est.support_limit2 = est.threshold2 * kSupportFactor * kSupportFactor;
  est.max_error = options.max_error;
  est.matches = p.matches();
  std::vector<double> scratch(static_cast<std::size_t>(n));
  est.scratch = scratch.data();
  std::vector<int> index(static_cast<std::size_t>(n));
  CameraPose best = RelativePoseResult().pose;
  detail::RansacOptions loop = detail::two_view_loop_options(options);
  loop.final_refinement = false;
  const detail::RansacReport report = detail::run_lo_ransac(est, loop, &best, index.data());
  if (!report.found)
    return failed(p.n_input, report.iterations, "no pose with more than five inliers was found");
  if (options.refine) {
    // The final refinement: Huber-weighted Sampson errors over the support (wider than the
    // inliers, without the matches whose parallax no inlier shows), kept unconditionally:
    // the MSAC cost at the threshold would prefer a pose fitted to the inliers alone.
    for (int round = 0; round < kFinalRounds; ++round) {
      const int m = est.support(best, index.data());
      if (m <= 5) break;
      CameraPose candidate = best;
      if (!est.refine(index.data(), m, &candidate)) break;
      best = candidate;
    }
  }

  // The inliers, not the sample, choose among the four motions of the essential matrix.
  double E[3][3];
  detail::essential_from_pose(best, E);
  CameraPose motions[4];
  if (detail::essential_motions(E, motions)) {
    int best_count = -1;
    CameraPose chosen = best;
    for (const CameraPose& m : motions) {
      CameraPose r = m;
      detail::nearest_rotation(r.R);
      const int c = est.inliers(r, index.data());
      if (c > best_count) {
        best_count = c;
        chosen = r;
      }
    }
    best = chosen;
  }
  int m = est.inliers(best, index.data());
  if (m <= 5)
    return failed(p.n_input, report.iterations, "no pose with more than five inliers was found");
  if (explained_by_rotation(p, index.data(), m, options.max_error))
    return failed(p.n_input, report.iterations,
                  "the matches fit a pure rotation: without a baseline the translation is "
                  "undetermined");

  if (choose_planar_motion(p, est, index.data(), m, options.max_error, &best)) {
    // The inliers of the plane's motion.
    m = est.inliers(best, index.data());
    if (m <= 5)
      return failed(p.n_input, report.iterations, "no pose with more than five inliers was found");
  }

  RelativePoseResult result;
  result.inliers.assign(static_cast<std::size_t>(p.n_input), 0);
  double sum = 0.0;
  for (int j = 0; j < m; ++j) {
    result.inliers[static_cast<std::size_t>(p.kept[index[j]])] = 1;
    sum += est.squared_error(best, index[j]);
  }
  result.success = true;
  result.pose = best;
  result.inlier_count = m;
  result.iterations = report.iterations;
  result.rms = std::sqrt(sum / m);
  return result;
}

// A pixel's unit bearing and the bearing's Jacobian with respect to the pixel, through the
// camera adapter; false for a pixel the model cannot unproject or whose Jacobian is singular.
bool bearing_of_pixel(const detail::CameraAdapter& camera, const double* uv, double* b, double* J) {
  if (!camera.bearing(uv, b)) return false;
  double pixel[2], P[2][3];
  if (!camera.project(b, pixel, P)) return false;
  return detail::bearing_jacobian(b, &P[0][0], J);
}

}  // namespace

RelativePoseResult estimate_relative_pose(int n, const double* pixels1, const double* pixels2,
                                          const CameraModel& camera1, const CameraModel& camera2,
                                          const TwoViewOptions& options) {
  if (const char* fault = detail::check_two_view(n, 5, pixels1, pixels2, 2, options))
    return refused(fault);
  if (!camera1.valid()) return refused(camera1.error());
  if (!camera2.valid()) return refused(camera2.error());
  Problem p;
  p.n_input = n;
  p.pixels2 = pixels2;
  p.camera2 = &camera2;
  const std::size_t size = static_cast<std::size_t>(n);
  p.b1.resize(3 * size);
  p.b2.resize(3 * size);
  p.J1.resize(6 * size);
  p.J2.resize(6 * size);
  p.kept.reserve(size);
  const detail::CameraAdapter adapter1(camera1), adapter2(camera2);
  for (int k = 0; k < n; ++k) {
    const std::size_t j = p.kept.size();
    if (bearing_of_pixel(adapter1, pixels1 + 2 * k, &p.b1[3 * j], &p.J1[6 * j]) &&
        bearing_of_pixel(adapter2, pixels2 + 2 * k, &p.b2[3 * j], &p.J2[6 * j]))
      p.kept.push_back(k);
  }
  return run(p, options);
}

RelativePoseResult estimate_relative_pose_bearings(int n, const double* bearings1,
                                                   const double* bearings2,
                                                   const TwoViewOptions& options) {
  if (const char* fault = detail::check_two_view(n, 5, bearings1, bearings2, 3, options))
    return refused(fault);
  if (!(options.max_error < kHalfPi))
    return refused(
        "max_error is an angle in radians for bearings and must be below pi/2 (for p pixels "
        "at a focal length of f pixels pass about p / f)");
  Problem p;
  p.n_input = n;
  const std::size_t size = static_cast<std::size_t>(n);
  p.b1.resize(3 * size);
  p.b2.resize(3 * size);
  p.J1.resize(6 * size);
  p.J2.resize(6 * size);
  p.kept.reserve(size);
  for (int k = 0; k < n; ++k) {
    if (!detail::unit_bearing(bearings1 + 3 * k, &p.b1[3 * k]) ||
        !detail::unit_bearing(bearings2 + 3 * k, &p.b2[3 * k]))
      return refused("a bearing has zero length");
    // The error is measured on the tangent planes: the Jacobian is the tangent basis.
    detail::tangent_frame(&p.b1[3 * k], &p.J1[6 * k]);
    detail::tangent_frame(&p.b2[3 * k], &p.J2[6 * k]);
    p.kept.push_back(k);
  }
  return run(p, options);
}

}  // namespace Zelkon
