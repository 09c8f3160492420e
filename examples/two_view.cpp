// Two views to a reconstruction: the relative pose of the second camera from matched pixels
// (a fifth of them wrong), then the inliers triangulated in the frame of the first camera.
// The scale of a two-view reconstruction is unknown: |t| = 1.
#include <zelkon/camera_model.h>
#include <zelkon/triangulation_batch.h>
#include <zelkon/two_view.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

int main() {
  const Zelkon::CameraModel camera = Zelkon::CameraModel::pinhole(800, 800, 320, 240);

  // A scene 4 to 8 in front of camera 1; camera 2 moved 0.6 to the right, turned 5 degrees
  // towards the scene. Matches carry 0.5 px noise; every fifth is a wrong match.
  const double a = 5.0 * M_PI / 180.0;
  const double R[3][3] = {{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}};
  const double C[3] = {0.6, 0.0, 0.0};  // camera 2's centre in camera 1's frame
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = -(R[i][0] * C[0] + R[i][1] * C[1] + R[i][2] * C[2]);
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0, 640), v(0, 480), depth(4, 8);
  std::normal_distribution<double> noise(0, 0.5);
  std::vector<double> p1, p2;
  while (p1.size() < 2 * 200) {
    const double uv[2] = {u(rng), v(rng)};
    double b[3], X[3], x2[3], uv2[2];
    camera.unproject(uv, b);
    const double z = depth(rng);
    for (int i = 0; i < 3; ++i) X[i] = b[i] / b[2] * z;
    for (int i = 0; i < 3; ++i) x2[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
    if (!camera.project(x2, uv2) || uv2[0] < 0 || uv2[0] > 640 || uv2[1] < 0 || uv2[1] > 480)
      continue;
    const bool wrong = p1.size() / 2 % 5 == 0;
    p1.push_back(uv[0] + noise(rng));
    p1.push_back(uv[1] + noise(rng));
    p2.push_back(wrong ? u(rng) : uv2[0] + noise(rng));
    p2.push_back(wrong ? v(rng) : uv2[1] + noise(rng));
  }
  const int n = static_cast<int>(p1.size() / 2);

  Zelkon::TwoViewOptions options;  // 1 px Sampson error
  const Zelkon::RelativePoseResult r =
      Zelkon::estimate_relative_pose(n, p1.data(), p2.data(), camera, camera, options);
  if (!r.success) {
    std::printf("no relative pose: %s\n", r.message);
    return 1;
  }
  const double tn = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  std::printf("inliers %d of %d, rms Sampson error %.2f px\n", r.inlier_count, n, r.rms);
  std::printf("t = (%.3f, %.3f, %.3f), true direction (%.3f, %.3f, %.3f)\n", r.pose.t[0],
              r.pose.t[1], r.pose.t[2], t[0] / tn, t[1] / tn, t[2] / tn);

  // Triangulate the inliers: view 1 at the origin, view 2 at the relative pose.
  std::vector<double> tracks;
  for (int k = 0; k < n; ++k) {
    if (!r.inliers[k]) continue;
    tracks.insert(tracks.end(), {p1[2 * k], p1[2 * k + 1], p2[2 * k], p2[2 * k + 1]});
  }
  const std::size_t m = tracks.size() / 4;
  const Zelkon::CameraModel cameras[2] = {camera, camera};
  double Rs[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, ts[6] = {0, 0, 0};
  for (int i = 0; i < 9; ++i) Rs[9 + i] = r.pose.R[i / 3][i % 3];
  for (int i = 0; i < 3; ++i) ts[3 + i] = r.pose.t[i];
  std::vector<double> points(3 * m), errors(m);
  const Zelkon::TriangulationBatchResult tr = Zelkon::triangulate_batch(
      m, 2, tracks.data(), cameras, Rs, ts, points.data(), errors.data());
  if (!tr.success) {
    std::printf("triangulation failed: %s\n", tr.message);
    return 1;
  }
  // In units of the baseline: the true depths 4 to 8 become 4 / 0.6 to 8 / 0.6.
  double lo = 1e300, hi = 0;
  for (std::size_t k = 0; k < m; ++k) {
    lo = std::fmin(lo, points[3 * k + 2]);
    hi = std::fmax(hi, points[3 * k + 2]);
  }
  std::printf("%zu points triangulated, depths %.1f to %.1f baselines (true: %.1f to %.1f)\n", m,
              lo, hi, 4 / 0.6, 8 / 0.6);
  return lo > 0 ? 0 : 1;
}
