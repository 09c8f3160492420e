#include "bundle/image_state.h"

#include <cmath>

namespace Zelkon {
namespace detail {

namespace {

void skew(const double w[3], double S[3][3]) {
  S[0][0] = 0;     S[0][1] = -w[2]; S[0][2] = w[1];
  S[1][0] = w[2];  S[1][1] = 0;     S[1][2] = -w[0];
  S[2][0] = -w[1]; S[2][1] = w[0];  S[2][2] = 0;
}

// exp([w]x) = I + a [w]x + b [w]x^2 and J = I + b [w]x + c [w]x^2, with a = sin t / t,
// b = (1 - cos t) / t^2, c = (t - sin t) / t^3 (series near t = 0).
void exp_and_jacobian(const double w[3], double E[3][3], double J[3][3]) {
  const double t2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  const double t = std::sqrt(t2);
  double a, b, c;
  if (t < 1e-4) {
    a = 1 - t2 / 6;
    b = 0.5 - t2 / 24;
    c = 1.0 / 6 - t2 / 120;
  } else {
    a = std::sin(t) / t;
    b = (1 - std::cos(t)) / t2;
    c = (t - std::sin(t)) / (t2 * t);
  }
  double S[3][3], S2[3][3];
  skew(w, S);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) S2[i][j] = S[i][0] * S[0][j] + S[i][1] * S[1][j] + S[i][2] * S[2][j];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      const double I = i == j ? 1.0 : 0.0;
      E[i][j] = I + a * S[i][j] + b * S2[i][j];
      J[i][j] = I + b * S[i][j] + c * S2[i][j];
    }
}

double norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

void ImageState::start(const double R_start[3][3], const double C_start[3], double* storage) {
  block = storage;
  for (int i = 0; i < 3; i++) {
    block[i] = 0;
    block[3 + i] = C_start[i];
    for (int j = 0; j < 3; j++) R0[i][j] = R_start[i][j];
  }
  on_sphere = false;
  update();
}

void ImageState::hold_distance_to(const double centre[3]) {
  on_sphere = true;
  for (int i = 0; i < 3; i++) {
    c1[i] = centre[i];
    v0[i] = block[3 + i] - centre[i];
  }
  radius = norm(v0);
  double u[3] = {v0[0] / radius, v0[1] / radius, v0[2] / radius};
  // The axis least aligned with u, made perpendicular to it; then u x e1.
  int k = 0;
  for (int i = 1; i < 3; i++)
    if (std::fabs(u[i]) < std::fabs(u[k])) k = i;
  for (int i = 0; i < 3; i++) e1[i] = (i == k ? 1.0 : 0.0) - u[k] * u[i];
  const double n = norm(e1);
  for (double& v : e1) v /= n;
  e2[0] = u[1] * e1[2] - u[2] * e1[1];
  e2[1] = u[2] * e1[0] - u[0] * e1[2];
  e2[2] = u[0] * e1[1] - u[1] * e1[0];
  block[3] = block[4] = block[5] = 0;
  update();
}

void ImageState::update() {
  double E[3][3];
  exp_and_jacobian(block, E, J);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = E[i][0] * R0[0][j] + E[i][1] * R0[1][j] + E[i][2] * R0[2][j];
  if (!on_sphere) {
    for (int i = 0; i < 3; i++) {
      C[i] = block[3 + i];
      for (int j = 0; j < 3; j++) dC[i][j] = i == j ? 1.0 : 0.0;
    }
    return;
  }
  double v[3];
  for (int i = 0; i < 3; i++) v[i] = v0[i] + block[3] * e1[i] + block[4] * e2[i];
  const double n = norm(v);
  double u[3];
  for (int i = 0; i < 3; i++) {
    u[i] = v[i] / n;
    C[i] = c1[i] + radius * u[i];
  }
  // d(r v / |v|) = r / |v| (I - u u^T) dv, dv = e1 da + e2 db.
  for (int i = 0; i < 3; i++) {
    double da = 0, db = 0;
    for (int j = 0; j < 3; j++) {
      const double P = (i == j ? 1.0 : 0.0) - u[i] * u[j];
      da += P * e1[j];
      db += P * e2[j];
    }
    dC[i][0] = radius / n * da;
    dC[i][1] = radius / n * db;
    dC[i][2] = 0;
  }
}

}  // namespace detail
}  // namespace Zelkon
