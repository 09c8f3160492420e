// Robust pose: RANSAC over three-point samples (ZRansacP3P) on correspondences of which a
// third are wrong.
//
// Input: object points (X, Y, Z) and the rays along which the camera sees them, in the
// camera frame. A ray of a pinhole camera is ((u - uc) / f, (v - vc) / f, 1); any length
// will do. The threshold is the angle between observed and predicted rays, in radians.
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  // The true pose, to check the result against: camera centre C and rotation R, so that a
  // point X is seen along R (X - C).
  double R_true[3][3];
  Zelkon::EulerAngleOPK2Matrix(R_true, 0.1, -0.1, 0.2);
  const double C_true[3] = {0.5, -0.3, -8};

  const int n = 30;
  std::vector<double> points, rays;
  for (int i = 0; i < n; i++) {
    const double X[3] = {std::sin(1.3 * i), std::cos(2.1 * i), std::sin(0.7 * i + 1)};
    double d[3];
    for (int r = 0; r < 3; r++)
      d[r] = R_true[r][0] * (X[0] - C_true[0]) + R_true[r][1] * (X[1] - C_true[1]) +
             R_true[r][2] * (X[2] - C_true[2]);
    double ray[3] = {d[0] / d[2], d[1] / d[2], 1};
    if (i % 3 == 0) {  // every third correspondence is wrong
      ray[0] = 0.2 * std::cos(5.0 * i);
      ray[1] = 0.15 * std::sin(3.0 * i);
    }
    points.insert(points.end(), X, X + 3);
    rays.insert(rays.end(), ray, ray + 3);
  }

  Zelkon::ZRansacP3P ransac;  // a new engine: same seed, same result on the same data
  Zelkon::ZP3PModel result;
  const double threshold = 1.0 / 800;  // one pixel at f = 800, in radians
  if (!ransac.RunRansac(points.data(), rays.data(), n, &result, threshold, 0.99, 1000,
                        nullptr) ||
      ransac.bestInlierCount <= 3) {
    std::printf("no pose found\n");
    return 1;
  }

  double R[9], C[3];
  result.camera.GetR(R);  // object to camera
  result.camera.GetC(C);  // camera centre in object coordinates
  int wrong_flags = 0;
  for (int i = 0; i < n; i++)
    if (ransac.inlierMask[i] == (i % 3 == 0)) wrong_flags++;
  std::printf("%d inliers of %d, %d flagged wrongly\n", ransac.bestInlierCount, n, wrong_flags);
  std::printf("centre (%.4f, %.4f, %.4f), true (%.1f, %.1f, %.1f)\n", C[0], C[1], C[2],
              C_true[0], C_true[1], C_true[2]);
  double worst = 0;
  for (int k = 0; k < 9; k++) worst = std::fmax(worst, std::fabs(R[k] - R_true[k / 3][k % 3]));
  std::printf("largest rotation entry difference %.2g\n", worst);

  const double dc = std::hypot(std::hypot(C[0] - C_true[0], C[1] - C_true[1]), C[2] - C_true[2]);
  return wrong_flags == 0 && dc < 1e-3 && worst < 1e-4 ? 0 : 1;
}
