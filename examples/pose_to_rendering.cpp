// From a camera pose to the matrices a renderer needs, and between camera representations.
//
// The pose is that of a camera looking along +z with y down (as Epnp returns it): a world
// point X has camera coordinates R X + t and pixel (uc + f x / z, vc + f y / z). CamTran
// builds OpenGL-style matrices for a camera that looks along -z with y up, so rows 1 and 2
// of R and t change sign first.
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>

int main() {
  const double f = 800, width = 640, height = 480;  // principal point at the image centre
  double R[3][3], t[3] = {0.2, -0.1, 5.0};
  Zelkon::EulerAngleOPK2Matrix(R, 0.1, -0.2, 0.3);

  // A world point and its pixel under the +z camera.
  const double X[3] = {0.5, 0.3, 1.0};
  double c[3];
  for (int i = 0; i < 3; i++) c[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
  const double u = width / 2 + f * c[0] / c[2], v = height / 2 + f * c[1] / c[2];

  // Rendering matrices: mv = [R, t; 0, 1] of the -z camera, p the perspective projection
  // (near 1, far 1000). Both act on column vectors; pass them to OpenGL transposed (or with
  // transpose = GL_TRUE), since OpenGL reads matrices column by column.
  double Rgl[3][3], tgl[3], mv[4][4], p[4][4];
  for (int i = 0; i < 3; i++) {
    const double s = i == 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; j++) Rgl[i][j] = s * R[i][j];
    tgl[i] = s * t[i];
  }
  Zelkon::CamTran(Rgl, tgl, f, width, height, mv, p);

  // Render the point: clip = p mv (X, 1); column from the left, row from the top.
  const double h[4] = {X[0], X[1], X[2], 1};
  double eye[4] = {}, clip[4] = {};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) eye[i] += mv[i][j] * h[j];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) clip[i] += p[i][j] * eye[j];
  const double col = (clip[0] / clip[3] + 1) / 2 * width;
  const double row = (1 - clip[1] / clip[3]) / 2 * height;
  std::printf("pixel (%.4f, %.4f), rendered at (%.4f, %.4f)\n", u, v, col, row);

  // The 3x4 projection P = [K R, K t] and back to its factors.
  const double K[3][3] = {{f, 0, width / 2}, {0, f, height / 2}, {0, 0, 1}};
  double P[3][4], K2[3][3], R2[3][3], t2[3];
  Zelkon::compositeP(P, K, R, t);
  Zelkon::decompositeP(P, K2, R2, t2);  // signs as the factorisation chooses them
  double back = 0;
  for (int i = 0; i < 3; i++) {
    const double s = K2[i][i] < 0 ? -1.0 : 1.0;  // make K's diagonal positive
    for (int j = 0; j < 3; j++) back = std::fmax(back, std::fabs(s * R2[i][j] - R[i][j]));
    back = std::fmax(back, std::fabs(s * t2[i] - t[i]));
  }
  std::printf("decompositeP(compositeP(K, R, t)) differs from R, t by %.2g\n", back);

  // Move the world by X' = s Rw X + tw (say, into another reconstruction's frame): the new
  // pose sees X' where the old one saw X.
  double Rw[3][3], Rn[3][3], tn[3];
  const double s = 2.0, tw[3] = {1, 2, 3};
  Zelkon::EulerAngleOPK2Matrix(Rw, 0, 0, 1.0);
  Zelkon::addTrans2CamT(R, t, s, Rw, tw, Rn, tn);
  double Xm[3], cm[3];
  for (int i = 0; i < 3; i++) Xm[i] = s * (Rw[i][0] * X[0] + Rw[i][1] * X[1] + Rw[i][2] * X[2]) + tw[i];
  for (int i = 0; i < 3; i++) cm[i] = Rn[i][0] * Xm[0] + Rn[i][1] * Xm[1] + Rn[i][2] * Xm[2] + tn[i];
  const double um = width / 2 + f * cm[0] / cm[2], vm = height / 2 + f * cm[1] / cm[2];
  std::printf("moved world: pixel (%.4f, %.4f)\n", um, vm);

  const bool ok = std::hypot(col - u, row - v) < 1e-6 && back < 1e-9 &&
                  std::hypot(um - u, vm - v) < 1e-6;
  return ok ? 0 : 1;
}
