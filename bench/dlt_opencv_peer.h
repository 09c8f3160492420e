#pragma once
// OpenCV's solvePnP on a bench scene. Its camera looks along +z, the refinements' along -z:
// the frames differ by a turn of 180 degrees about x, F = diag(1, -1, -1), so OpenCV sees the
// image points (u, -v) and the pose (F R, F t).
#ifdef ZELKON_HAVE_OPENCV_CALIB3D

#include <opencv2/calib3d.hpp>
#include <vector>

#include "dlt_scene.h"

namespace zelkon_bench {

struct OpenCvProblem {
  std::vector<cv::Point3d> world;
  std::vector<cv::Point2d> image;
  cv::Mat K;
  cv::Mat rvec_start, tvec_start;
};

inline OpenCvProblem opencv_problem(const Scene& s, const double* start_pose) {
  OpenCvProblem p;
  for (int i = 0; i < s.n; i++) {
    p.world.emplace_back(s.world[3 * i], s.world[3 * i + 1], s.world[3 * i + 2]);
    p.image.emplace_back(s.observed[2 * i], -s.observed[2 * i + 1]);
  }
  p.K = (cv::Mat_<double>(3, 3) << s.f, 0, 0, 0, s.f, 0, 0, 0, 1);
  cv::Mat R(3, 3, CV_64F);
  p.tvec_start = cv::Mat(3, 1, CV_64F);
  for (int i = 0; i < 3; i++) {
    const double sign = i == 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; j++) R.at<double>(i, j) = sign * start_pose[i * 4 + j];
    p.tvec_start.at<double>(i) = sign * start_pose[i * 4 + 3];
  }
  cv::Rodrigues(R, p.rvec_start);
  return p;
}

// solvePnP SOLVEPNP_ITERATIVE, from the start pose when `guess`, else from its own start.
// Writes the pose in the refinements' frame.
inline void opencv_solve(const OpenCvProblem& p, bool guess, double* pose) {
  cv::Mat rvec = p.rvec_start.clone(), tvec = p.tvec_start.clone();
  cv::solvePnP(p.world, p.image, p.K, cv::noArray(), rvec, tvec, guess, cv::SOLVEPNP_ITERATIVE);
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  for (int i = 0; i < 3; i++) {
    const double sign = i == 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; j++) pose[i * 4 + j] = sign * R.at<double>(i, j);
    pose[i * 4 + 3] = sign * tvec.at<double>(i);
  }
}

}  // namespace zelkon_bench

#endif
