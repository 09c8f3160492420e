#pragma once
// The relative-pose estimator of the LO-RANSAC loop (robust/lo_ransac.h): five-point samples
// on unit bearings, MSAC on the Sampson error in the units of the observations with
// cheirality (an inlier lies in front of both cameras), and Sampson refinement on the
// essential manifold.

#include <algorithm>
#include <cmath>

#include "relative/essential.h"
#include "relative/five_point.h"
#include "relative/sampson.h"
#include "robust/residual_estimator.h"

namespace Zelkon {
namespace detail {

// Whether the five unit bearings are degenerate as a sample: two parallel, or all on one
// plane through the camera centre (collinear in the image) to within 1e-9 rad.
inline bool degenerate_sample(const double q[5][3]) {
  if (has_coincident(q)) return true;
  double best[3] = {0, 0, 0};
  double best2 = 0.0;
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j) {
      double c[3];
      cross3(q[i], q[j], c);
      const double c2 = dot3(c, c);
      if (c2 > best2) {
        best2 = c2;
        for (int k = 0; k < 3; ++k) best[k] = c[k];
      }
    }
  const double inv = 1.0 / std::sqrt(best2);
  for (int k = 0; k < 5; ++k)
    if (std::fabs(dot3(best, q[k])) * inv > 1e-9) return false;
  return true;
}

// The reach of the final refinement's parallax bound over the inliers' 95th percentile.
constexpr double kParallaxReach = 1.25;

struct RelativePoseEstimator : ResidualEstimatorBase<RelativePoseEstimator, CameraPose> {
  static constexpr int kSampleSize = 5;
  static constexpr int kMaxModels = 10;

  BearingMatches matches;
  double max_error = 1.0;  // the threshold itself, the Huber scale of the final refinement
  int local_iterations = 4;
  int final_iterations = 25;

  double squared_error(const CameraPose& pose, int k) const {
    double E[3][3];
    essential_from_pose(pose, E);
    return error_of(pose, E, k);
  }

  // Squared Sampson error; +infinity for a point behind either camera.
  double error_of(const CameraPose& pose, const double E[3][3], int k) const {
    const double e = sampson_squared(E, matches, k);
    if (!(e < threshold2)) return e;
    return in_front(pose, matches.b1 + 3 * k, matches.b2 + 3 * k) ? e : INFINITY;
  }

  // MSAC, the essential matrix formed once per model.
  double score(const CameraPose& pose, double bound, int* inliers) const {
    double E[3][3];
    essential_from_pose(pose, E);
    double cost = 0.0;
    int count = 0;
    const double t2 = threshold2;
    int k = 0;
    while (k < n) {
      const int end = k + 32 < n ? k + 32 : n;
      for (; k < end; ++k) {
        const double e = error_of(pose, E, k);
        const bool in = e < t2;
        count += in;
        cost += in ? e : t2;
      }
      if (cost >= bound) break;
    }
    *inliers = count;
    return cost;
  }

  // Parallax of match k under the motion: the angle between R b1 and b2, as 1 - cos.
  double parallax(const CameraPose& pose, int k) const {
    const double* b1 = matches.b1 + 3 * k;
    const double* b2 = matches.b2 + 3 * k;
    double a[3];
    for (int i = 0; i < 3; ++i)
      a[i] = pose.R[i][0] * b1[0] + pose.R[i][1] * b1[1] + pose.R[i][2] * b1[2];
    return 1.0 - dot3(a, b2);
  }

  // The points of the final refinement: those the noise of the inliers reaches (within six
  // noise scales read off the inliers' median error, at least the threshold and at most
  // support_limit2; noise-free inliers keep it at the threshold), in front of both cameras,
  // and with a parallax the inliers show. A wrong match near its epipolar line fits as well
  // as an inlier, but its parallax is that of two random rays, typically far larger than a
  // real point's, and its pull on the translation grows with the parallax: a few of them
  // would bias t. The parallax bound is kParallaxReach times the inliers' 95th percentile.
  // scratch holds n doubles.
  int support(const CameraPose& pose, int* idx) const {
    double E[3][3];
    essential_from_pose(pose, E);
    int m = 0;
    for (int k = 0; k < n; ++k) {
      const double e = error_of(pose, E, k);
      if (e < threshold2) scratch[m++] = e;
    }
    if (m == 0) return 0;
    std::nth_element(scratch, scratch + m / 2, scratch + m);
    // The Sampson error is one-dimensional: its median is 0.6745 sigma.
    const double six_sigma2 = 79.13 * scratch[m / 2];  // (6 / 0.6745)^2 median^2
    const double radius2 = std::fmin(support_limit2, std::fmax(threshold2, six_sigma2));
    m = 0;
    for (int k = 0; k < n; ++k)
      if (error_of(pose, E, k) < threshold2) scratch[m++] = parallax(pose, k);
    const int q = static_cast<int>(0.95 * (m - 1));
    std::nth_element(scratch, scratch + q, scratch + m);
    // 1 - cos grows as the square of the angle.
    const double limit = scratch[q] * kParallaxReach * kParallaxReach;
    int count = 0;
    for (int k = 0; k < n; ++k) {
      idx[count] = k;
      const double e = sampson_squared(E, matches, k);
      count += e < radius2 && in_front(pose, matches.b1 + 3 * k, matches.b2 + 3 * k) &&
               parallax(pose, k) <= limit;
    }
    return count;
  }

  // Samples whose bearings coincide or lie on one image line in either camera are skipped.
  bool accept_sample(const int* sample) const {
    double q1[5][3], q2[5][3];
    gather(sample, q1, q2);
    return !degenerate_sample(q1) && !degenerate_sample(q2);
  }

  int generate(const int* sample, CameraPose* models) const {
    double q1[5][3], q2[5][3];
    gather(sample, q1, q2);
    return five_point_poses(q1, q2, models);
  }

  bool local_optimize(const int* idx, int m, CameraPose* pose) const {
    SampsonRefinement o;
    o.max_iterations = local_iterations;
    return refine_relative_pose(matches, idx, m, o, pose);
  }

  // The final refinement: Huber's loss of the threshold's scale.
  bool refine(const int* idx, int m, CameraPose* pose) const {
    SampsonRefinement o;
    o.max_iterations = final_iterations;
    o.scale = max_error;
    return refine_relative_pose(matches, idx, m, o, pose);
  }

 private:
  void gather(const int* sample, double q1[5][3], double q2[5][3]) const {
    for (int i = 0; i < 5; ++i)
      for (int k = 0; k < 3; ++k) {
        q1[i][k] = matches.b1[3 * sample[i] + k];
        q2[i][k] = matches.b2[3 * sample[i] + k];
      }
  }
};

}  // namespace detail
}  // namespace Zelkon
