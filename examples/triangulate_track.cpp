// Triangulating a track: one 3-D point observed in several calibrated views.
//
// Each view has K, R and t (camera coordinates R X + t) and the pixel where it sees the
// point. The cameras look along +z of their frames, so negative_z is false.
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>

int main() {
  const int k = 4;
  const double X[3] = {0.4, -0.3, 6.0};  // the point we pretend not to know
  double K[9 * k], R[9 * k], t[3 * k], pixels[2 * k];
  for (int i = 0; i < k; i++) {
    // Cameras along the x axis, 1 m apart, turned towards the point.
    double Rv[3][3];
    Zelkon::EulerAngleOPK2Matrix(Rv, 0, 0.15 * i, 0);
    double* Ri = &R[9 * i];
    for (int e = 0; e < 9; e++) Ri[e] = Rv[e / 3][e % 3];
    const double C[3] = {1.0 * i, 0, 0};
    for (int r = 0; r < 3; r++)
      t[3 * i + r] = -(Ri[3 * r] * C[0] + Ri[3 * r + 1] * C[1] + Ri[3 * r + 2] * C[2]);
    const double Ki[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    for (int e = 0; e < 9; e++) K[9 * i + e] = Ki[e];
    double c[3];
    for (int r = 0; r < 3; r++)
      c[r] = Ri[3 * r] * X[0] + Ri[3 * r + 1] * X[1] + Ri[3 * r + 2] * X[2] + t[3 * i + r];
    pixels[2 * i] = 320 + 800 * c[0] / c[2] + (i % 2 ? 0.3 : -0.3);  // a little noise
    pixels[2 * i + 1] = 240 + 800 * c[1] / c[2] + (i < 2 ? 0.2 : -0.2);
  }

  // The two outer views.
  double point[3], error;
  Zelkon::triangulate(&pixels[0], &pixels[6], point, &K[0], &R[0], &t[0], &K[27], &R[27], &t[9],
                      &error, false);
  std::printf("2 views: (%.4f, %.4f, %.4f), residual %.2g (normalised units, about %.2f px)\n",
              point[0], point[1], point[2], error, error * 800);
  const double err2 = std::sqrt((point[0] - X[0]) * (point[0] - X[0]) +
                                (point[1] - X[1]) * (point[1] - X[1]) +
                                (point[2] - X[2]) * (point[2] - X[2]));

  // All views: arrays laid out view after view.
  Zelkon::triangulate_n(k, pixels, point, K, R, t, &error, false);
  std::printf("%d views: (%.4f, %.4f, %.4f), rms residual per view %.2g\n", k, point[0],
              point[1], point[2], error);
  const double errk = std::sqrt((point[0] - X[0]) * (point[0] - X[0]) +
                                (point[1] - X[1]) * (point[1] - X[1]) +
                                (point[2] - X[2]) * (point[2] - X[2]));
  std::printf("distance to the true point: %.4f (2 views), %.4f (%d views)\n", err2, errk, k);
  return err2 < 0.05 && errk < 0.05 ? 0 : 1;
}
