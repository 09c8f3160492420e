#pragma once
// Noisy scenes for timing and accuracy of the DLT and the projection refinements, and the
// steps that turn a DLT estimate into the start of each refinement.
//
// Pinhole: f = 800 px, the camera looks along -z, points 4 to 12 units deep in a field of
// about 53 x 43 degrees, image noise 1 px (Gaussian, per coordinate). Panoramic: points over
// 140 degrees of azimuth centred on the +-pi seam and +-29 degrees of elevation, noise
// 0.002 rad on azimuth and elevation. Random rotations over the whole sphere.

#include <cmath>
#include <random>
#include <vector>

#include "numeric/matrix.h"
#include "tests/support/scene.h"
#include "zelkon/dlt.h"

namespace zelkon_bench {

const double kPi = 3.14159265358979323846;

struct Scene {
  int n = 0;
  bool panoramic = false;
  double f = 800.0;
  double R[9];
  double t[3];
  std::vector<double> world;          // 3n
  std::vector<double> observed;       // 2n image points or 3n bearings, with noise
  std::vector<double> exact;          // the same without noise
};

inline void random_rotation(std::mt19937& rng, double* R) {
  std::normal_distribution<double> g;
  double q[4];
  for (double& c : q) c = g(rng);
  zelkon_scene::rotation_from_quaternion(q, R);
}

inline Scene make_scene(int n, bool panoramic, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), depth(4.0, 12.0), length(0.5, 2.0);
  std::normal_distribution<double> pixel(0.0, 1.0), radian(0.0, 0.002);
  Scene s;
  s.n = n;
  s.panoramic = panoramic;
  random_rotation(rng, s.R);
  // t[2] > 0 keeps P[11] positive, which the panoramic 11-entry form needs.
  s.t[0] = 0.4 * unit(rng);
  s.t[1] = 0.4 * unit(rng);
  s.t[2] = 0.5 + 0.5 * std::fabs(unit(rng));
  for (int k = 0; k < n; k++) {
    double p[3];
    const double d = depth(rng);
    double az = 0, el = 0;
    if (panoramic) {
      az = kPi + 1.2 * unit(rng);
      el = 0.5 * unit(rng);
      p[0] = d * std::cos(el) * std::cos(az);
      p[1] = d * std::cos(el) * std::sin(az);
      p[2] = d * std::sin(el);
    } else {
      p[0] = 0.5 * d * unit(rng);
      p[1] = 0.4 * d * unit(rng);
      p[2] = -d;
    }
    for (int j = 0; j < 3; j++) {
      double x = 0;
      for (int i = 0; i < 3; i++) x += s.R[i * 3 + j] * (p[i] - s.t[i]);
      s.world.push_back(x);
    }
    if (panoramic) {
      const double l = length(rng);
      for (int i = 0; i < 3; i++) s.exact.push_back(l * p[i] / d);
      const double a = az + radian(rng), e = el + radian(rng);
      s.observed.push_back(l * std::cos(e) * std::cos(a));
      s.observed.push_back(l * std::cos(e) * std::sin(a));
      s.observed.push_back(l * std::sin(e));
    } else {
      const double u = s.f * p[0] / d, v = s.f * p[1] / d;
      s.exact.push_back(u);
      s.exact.push_back(v);
      s.observed.push_back(u + pixel(rng));
      s.observed.push_back(v + pixel(rng));
    }
  }
  return s;
}

// The DLT's image coordinates: the pinhole image points, or the bearings projected onto the
// plane perpendicular to their mean direction (basis e1, e2, a, returned in B as columns).
inline void dlt_inputs(const Scene& s, std::vector<double>* cols, double* B) {
  for (auto* c = cols; c != cols + 5; c++) c->assign(s.n, 0.0);
  double a[3] = {0, 0, 0};
  if (s.panoramic) {
    for (int i = 0; i < s.n; i++) {
      const double* b = &s.observed[3 * i];
      const double l = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
      for (int k = 0; k < 3; k++) a[k] += b[k] / l;
    }
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double& c : a) c /= l;
    // e1 perpendicular to a and to z, e2 = a x e1.
    double e1[3] = {-a[1], a[0], 0};
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1]);
    e1[0] /= l1;
    e1[1] /= l1;
    const double e2[3] = {a[1] * e1[2] - a[2] * e1[1], a[2] * e1[0] - a[0] * e1[2],
                          a[0] * e1[1] - a[1] * e1[0]};
    for (int k = 0; k < 3; k++) {
      B[k * 3] = e1[k];
      B[k * 3 + 1] = e2[k];
      B[k * 3 + 2] = a[k];
    }
  }
  for (int i = 0; i < s.n; i++) {
    if (s.panoramic) {
      const double* b = &s.observed[3 * i];
      const double depth = b[0] * B[2] + b[1] * B[5] + b[2] * B[8];
      cols[0][i] = (b[0] * B[0] + b[1] * B[3] + b[2] * B[6]) / depth;
      cols[1][i] = (b[0] * B[1] + b[1] * B[4] + b[2] * B[7]) / depth;
    } else {
      cols[0][i] = s.observed[2 * i];
      cols[1][i] = s.observed[2 * i + 1];
    }
    for (int k = 0; k < 3; k++) cols[2 + k][i] = s.world[3 * i + k];
  }
}

// The DLT estimate in the refinements' camera model, scaled so that P[11] = 1 (P11), and
// the nearest pose [R | t] (pose). Pinhole: p = diag(1/f, 1/f, -1) P_dlt (X, 1).
// Panoramic: p = B P_dlt (X, 1), its sign chosen so that p points along the bearings.
inline void starts_from_dlt(const Scene& s, const double* P_dlt, double* P11, double* pose) {
  double P[12];
  if (s.panoramic) {
    std::vector<double> cols[5];
    double B[9];
    dlt_inputs(s, cols, B);
    Zelkon::detail::matrix_product(3, 3, 3, 4, B, P_dlt, P);
    double agreement = 0;
    for (int i = 0; i < s.n; i++) {
      const double* X = &s.world[3 * i];
      for (int r = 0; r < 3; r++)
        agreement += (P[r * 4] * X[0] + P[r * 4 + 1] * X[1] + P[r * 4 + 2] * X[2] +
                      P[r * 4 + 3]) * s.observed[3 * i + r];
    }
    if (agreement < 0)
      for (double& p : P) p = -p;
  } else {
    for (int j = 0; j < 4; j++) {
      P[j] = P_dlt[j] / s.f;
      P[4 + j] = P_dlt[4 + j] / s.f;
      P[8 + j] = -P_dlt[8 + j];
    }
  }
  for (int i = 0; i < 12; i++) P11[i] = P[i] / P[11];

  // P = lambda [R | t]: lambda from the determinant, R the nearest rotation to P's block.
  double M[9];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) M[i * 3 + j] = P[i * 4 + j];
  const double det = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                     M[2] * (M[3] * M[7] - M[4] * M[6]);
  // Pinhole P is known up to any factor; panoramic only up to a positive one, whose
  // determinant is positive already.
  const double lambda = std::cbrt(det);
  double U[9], S[3], VT[9], Rn[9];
  for (double& m : M) m /= lambda;
  Zelkon::detail::dgesvd_driver(3, 3, M, U, S, VT);
  Zelkon::detail::matrix_product(3, 3, 3, 3, U, VT, Rn);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) pose[i * 4 + j] = Rn[i * 3 + j];
    pose[i * 4 + 3] = P[i * 4 + 3] / lambda;
  }
}

// Runs the DLT on copies of the scene's arrays (it centres its inputs).
inline void run_dlt(const Scene& s, double* P_dlt) {
  std::vector<double> cols[5];
  double B[9];
  dlt_inputs(s, cols, B);
  Zelkon::DLT(s.n, cols[0].data(), cols[1].data(), cols[2].data(), cols[3].data(),
              cols[4].data(), P_dlt);
}

// Reprojection RMS against `obs`: pixels for the pinhole, radians (azimuth and elevation
// differences, the short way round) for the panoramic camera.
inline double reprojection_rms(const Scene& s, const double* P, const std::vector<double>& obs) {
  double sum = 0;
  for (int i = 0; i < s.n; i++) {
    const double* X = &s.world[3 * i];
    double p[3];
    for (int r = 0; r < 3; r++)
      p[r] = P[r * 4] * X[0] + P[r * 4 + 1] * X[1] + P[r * 4 + 2] * X[2] + P[r * 4 + 3];
    if (s.panoramic) {
      const double* b = &obs[3 * i];
      double da = std::atan2(p[1], p[0]) - std::atan2(b[1], b[0]);
      if (da > kPi) da -= 2 * kPi;
      if (da <= -kPi) da += 2 * kPi;
      const double de = std::atan2(p[2], std::hypot(p[0], p[1])) -
                        std::atan2(b[2], std::hypot(b[0], b[1]));
      sum += da * da + de * de;
    } else {
      const double du = s.f * p[0] / (-p[2]) - obs[2 * i];
      const double dv = s.f * p[1] / (-p[2]) - obs[2 * i + 1];
      sum += du * du + dv * dv;
    }
  }
  return std::sqrt(sum / s.n);
}

// Angle of R_est R^T in degrees, and the distance between the camera centres.
inline double rotation_error_deg(const Scene& s, const double* P) {
  double tr = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) tr += P[i * 4 + j] * s.R[i * 3 + j];
  const double c = std::fmax(-1.0, std::fmin(1.0, (tr - 1) / 2));
  return std::acos(c) * 180.0 / kPi;
}

inline double centre_error(const Scene& s, const double* P) {
  double d = 0;
  for (int j = 0; j < 3; j++) {
    double ce = 0, ct = 0;
    for (int i = 0; i < 3; i++) {
      ce -= P[i * 4 + j] * P[i * 4 + 3];
      ct -= s.R[i * 3 + j] * s.t[i];
    }
    d += (ce - ct) * (ce - ct);
  }
  return std::sqrt(d);
}

}  // namespace zelkon_bench
