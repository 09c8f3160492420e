// Robust pose, the recommended path: estimate_absolute_pose on pixel matches of which 40 %
// are wrong.
//
// Input: world points (X, Y, Z) and the pixels (u, v) where a pinhole camera with focal
// lengths fx, fy and principal point (cx, cy) sees them. Output: the pose x = R X + t (the
// camera looks along +z), the inlier flags and the reprojection rms in pixels. The threshold
// is in pixels. The run is LO-RANSAC over three-point samples with a final refinement on the
// inliers; the same seed gives the same result.
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

int main() {
  const double fx = 800, fy = 800, cx = 320, cy = 240;
  // The true pose, to check the result against.
  Zelkon::CameraPose truth;
  Zelkon::EulerAngleOPK2Matrix(truth.R, 0.1, -0.1, 0.2);
  truth.t[0] = 0.4, truth.t[1] = -0.2, truth.t[2] = 6.0;

  const int n = 200;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), pixel(0.0, 640.0);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> world, pixels;
  std::vector<bool> wrong(n);
  for (int i = 0; i < n; i++) {
    const double X[3] = {2 * unit(rng), 1.5 * unit(rng), unit(rng)};
    double x[3];
    for (int r = 0; r < 3; r++)
      x[r] = truth.R[r][0] * X[0] + truth.R[r][1] * X[1] + truth.R[r][2] * X[2] + truth.t[r];
    double u = fx * x[0] / x[2] + cx + noise(rng), v = fy * x[1] / x[2] + cy + noise(rng);
    wrong[i] = i % 5 < 2;  // two in five matches are wrong
    if (wrong[i]) u = pixel(rng), v = 0.75 * pixel(rng);
    world.insert(world.end(), X, X + 3);
    pixels.push_back(u);
    pixels.push_back(v);
  }

  Zelkon::AbsolutePoseOptions options;
  options.max_error = 2.0;  // pixels
  const Zelkon::AbsolutePoseResult r =
      Zelkon::estimate_absolute_pose(n, world.data(), pixels.data(), fx, fy, cx, cy, options);
  if (!r.success) {
    std::printf("no pose: %s\n", r.message);
    return 1;
  }

  int missed = 0;
  for (int i = 0; i < n; i++) missed += !wrong[i] && !r.inliers[i];
  double trace = 0, dt = 0;
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) trace += r.pose.R[i][k] * truth.R[i][k];
    dt += (r.pose.t[i] - truth.t[i]) * (r.pose.t[i] - truth.t[i]);
  }
  const double angle = std::acos(std::fmin(1.0, (trace - 1) / 2)) * 180 / M_PI;
  std::printf("%d inliers of %d after %d samples, rms %.3f px; %d good matches missed\n",
              r.inlier_count, n, r.iterations, r.rms, missed);
  std::printf("rotation off by %.4f degrees, translation by %.4f\n", angle, std::sqrt(dt));
  // OpenCV's rvec/tvec for the same pose: rvec = Rodrigues(R), tvec = t.
  return angle < 0.2 && std::sqrt(dt) < 0.02 && missed <= 4 ? 0 : 1;
}
