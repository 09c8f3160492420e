/*
 * Keeps a camera as K, R and centre C next to the 3x4 matrix P derived from them. The constructors
 * build P, while SetK, SetR and SetC leave it alone, so after those calls UpdateP must run before
 * Project, which reads only P. Bearings works from R and C directly and needs no current P. The
 * principal point pp is stored apart from K and does not enter P.
 */
#include "zelkon/camera.h"

#include <cmath>
#include <cstring>

#include "numeric/matrix.h"

namespace Zelkon {

namespace {

// Zero K with K22 = 1 and K00 = K11 = +1 for type 2, -1 otherwise.
void default_intrinsics(int type, double K[3][3]) {
  std::memset(K, 0, sizeof(double) * 9);
  K[2][2] = 1.0;
  const double s = type == 2 ? 1.0 : -1.0;
  K[0][0] = s;
  K[1][1] = s;
}

}  // namespace

ZCamera::ZCamera(Point2<float> pp_, int type_) : pp(pp_), P{}, type(type_) {}

ZCamera::~ZCamera() = default;

ZCVCamera::ZCVCamera(Point2<float> pp_, int type_) : ZCamera(pp_, type_), R{}, C{} {
  // K and R must both be filled before UpdateP reads them; with R the identity and C zero, P
  // becomes [K | 0].
  default_intrinsics(type_, K);
  R[0][0] = R[1][1] = R[2][2] = 1.0;
  UpdateP();
}

ZCVCamera::ZCVCamera(const double K_[9], const double R_[9], const double C_[3],
                     Point2<float> pp_, int type_)
    : ZCamera(pp_, type_) {
  std::memcpy(K, K_, sizeof(K));
  std::memcpy(R, R_, sizeof(R));
  std::memcpy(C, C_, sizeof(C));
  UpdateP();
}

ZCVCamera::ZCVCamera(const ZCVCamera& other) = default;
ZCVCamera& ZCVCamera::operator=(const ZCVCamera& other) = default;
ZCVCamera::~ZCVCamera() = default;

int ZCVCamera::GetType() const { return type; }

void ZCVCamera::UpdateP() {
  double A[3][4] = {{1, 0, 0, -C[0]}, {0, 1, 0, -C[1]}, {0, 0, 1, -C[2]}};
  double T[3][4];
  detail::matrix_product(3, 3, 3, 4, &R[0][0], &A[0][0], &T[0][0]);
  detail::matrix_product(3, 3, 3, 4, &K[0][0], &T[0][0], &P[0][0]);
}

void ZCVCamera::GetK(double K_[9]) const { std::memcpy(K_, K, sizeof(K)); }
void ZCVCamera::GetR(double R_[9]) const { std::memcpy(R_, R, sizeof(R)); }
void ZCVCamera::GetC(double C_[3]) const { std::memcpy(C_, C, sizeof(C)); }
void ZCVCamera::SetK(const double K_[9]) { std::memcpy(K, K_, sizeof(K)); }
void ZCVCamera::SetR(const double R_[9]) { std::memcpy(R, R_, sizeof(R)); }
void ZCVCamera::SetC(const double C_[3]) { std::memcpy(C, C_, sizeof(C)); }
void ZCVCamera::GetP(double P_[12]) const { std::memcpy(P_, P, sizeof(P)); }

Point2<float> ZCVCamera::GetPrincipalPoint() const { return pp; }
void ZCVCamera::SetPrincipalPoint(Point2<float> pp_) { pp = pp_; }

// Sets P to [I | 0] without touching K, R or C, so the next UpdateP replaces it.
void ZCVCamera::ResetP() {
  std::memset(P, 0, sizeof(P));
  P[0][0] = P[1][1] = P[2][2] = 1.0;
}

std::vector<Point2<float>> ZCVCamera::Project(const std::vector<Point3<float>>& X) const {
  std::vector<Point2<float>> out;
  out.reserve(X.size());
  for (const Point3<float>& p : X) {
    const double h[4] = {p.x(), p.y(), p.z(), 1.0};
    double uvw[3];
    for (int i = 0; i < 3; i++)
      uvw[i] = P[i][0] * h[0] + P[i][1] * h[1] + P[i][2] * h[2] + P[i][3] * h[3];
    out.emplace_back(static_cast<float>(uvw[0] / uvw[2]), static_cast<float>(uvw[1] / uvw[2]));
  }
  return out;
}

void ZCVCamera::Bearings(const double* X, double* out, int n) const {
  double Rv[9], Cv[3];
  GetR(Rv);
  GetC(Cv);
  for (int k = 0; k < n; k++) {
    // The differences are taken before anything is written for this point, so out may be the same
    // array as X. A point equal to C has length 0 and yields NaN.
    const double d[3] = {X[3 * k] - Cv[0], X[3 * k + 1] - Cv[1], X[3 * k + 2] - Cv[2]};
    double* o = out + 3 * k;
    for (int i = 0; i < 3; i++)
      o[i] = Rv[3 * i] * d[0] + Rv[3 * i + 1] * d[1] + Rv[3 * i + 2] * d[2];
    const double len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    for (int i = 0; i < 3; i++) o[i] /= len;
  }
}

std::vector<Point3<float>> ZCVCamera::Bearings(const std::vector<Point3<float>>& X) const {
  std::vector<Point3<float>> out;
  out.reserve(X.size());
  for (const Point3<float>& p : X) {
    const double x[3] = {p.x(), p.y(), p.z()};
    double d[3];
    Bearings(x, d, 1);
    out.emplace_back(static_cast<float>(d[0]), static_cast<float>(d[1]),
                     static_cast<float>(d[2]));
  }
  return out;
}

ZCVCamera ZCVCamera::ConvertConvention(Point2<float> newPP) const {
  double Kc[9], Rc[9], Cc[3];
  GetK(Kc);
  GetR(Rc);
  GetC(Cc);
  // Negating rows 1 and 2 of R flips y and z but keeps its determinant. The sign of K[0] cancels
  // that of z: 800 * 1 / 5 and -800 * 1 / -5 are both 160. Vertically y flips too, so the offset
  // changes sign: 160 becomes -160.
  Kc[0] = -Kc[0];
  Kc[4] = -Kc[4];
  for (int j = 3; j < 9; j++) Rc[j] = -Rc[j];
  const float px = pp.x(), py = pp.y();
  // Keeps the horizontal offset from the principal point: 330 with px = 320 and a new x of 0 gives
  // 10.
  Kc[2] = Kc[2] - px + newPP.x();
  Kc[5] = (py - Kc[5]) - newPP.y();
  return ZCVCamera(Kc, Rc, Cc, newPP, 0);
}

}  // namespace Zelkon
