// Closed-form absolute orientation steps (unit quaternion from Horn's 4x4 matrix).
#include "orientation/horn.h"

#include <cmath>

#include "numeric/matrix.h"

namespace Zelkon {

Point3<float> running_centroid(Point3<float> c, std::size_t k, const Point3<float>* p,
                               std::size_t n) {
  for (std::size_t i = 0; i < n; i++, k++) {
    const float w = static_cast<float>(k + 1);
    c.x() = c.x() + (p[i].x() - c.x()) / w;
    c.y() = c.y() + (p[i].y() - c.y()) / w;
    c.z() = c.z() + (p[i].z() - c.z()) / w;
  }
  return c;
}

void centre_points(Point3<float>* p, std::size_t n, const Point3<float>& c) {
  for (std::size_t i = 0; i < n; i++) p[i] = p[i] - c;
}

namespace {

// Horn's matrix from the pair sums S[j][k] = sum a_j b_k.
void matrix_from_sums(const double S[3][3], double M[4][4]) {
  const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2];
  const double Syx = S[1][0], Syy = S[1][1], Syz = S[1][2];
  const double Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
  M[0][0] = Sxx + Syy + Szz;
  M[0][1] = Syz - Szy;
  M[0][2] = Szx - Sxz;
  M[0][3] = Sxy - Syx;
  M[1][1] = Sxx - Syy - Szz;
  M[1][2] = Sxy + Syx;
  M[1][3] = Szx + Sxz;
  M[2][2] = -Sxx + Syy - Szz;
  M[2][3] = Syz + Szy;
  M[3][3] = -Sxx - Syy + Szz;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < i; j++) M[i][j] = M[j][i];
}

void add_pair(const Vec3& u, const Vec3& v, double S[3][3]) {
  const double a[3] = {u.x, u.y, u.z}, b[3] = {v.x, v.y, v.z};
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) S[j][k] += a[j] * b[k];
}

}  // namespace

void horn_matrix(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                 double M[4][4]) {
  double S[3][3] = {};
  for (std::size_t i = 0; i < n; i++) add_pair(a[i].ToVec3(), b[i].ToVec3(), S);
  matrix_from_sums(S, M);
}

void horn_matrix(const Vec3* a, const Vec3* b, std::size_t n, double M[4][4]) {
  double S[3][3] = {};
  for (std::size_t i = 0; i < n; i++) add_pair(a[i], b[i], S);
  matrix_from_sums(S, M);
}

bool horn_quaternion(const double M[4][4], double q[4]) {
  // NaN goes to the eigen-solver, which reports it; infinities would only yield garbage.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (std::isinf(M[i][j])) return false;
  double evec[16], eval[4];
  const int k = dgeev_driver(4, &M[0][0], evec, eval);
  if (k <= 0) return false;
  double best = 0;
  int index = 0;
  for (int i = 0; i < k; i++) {
    if (eval[i] > best) {
      best = eval[i];
      index = i;
    }
  }
  const double* v = evec + 4 * index;
  for (int i = 0; i < 4; i++)
    if (!std::isfinite(v[i])) return false;
  for (int i = 0; i < 4; i++) q[i] = v[i];
  return true;
}

void quaternion_rotation(const double q[4], double R[3][3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  R[0][0] = w * w + x * x - y * y - z * z;
  R[0][1] = 2 * (x * y - w * z);
  R[0][2] = 2 * (x * z + w * y);
  R[1][0] = 2 * (x * y + w * z);
  R[1][1] = w * w - x * x + y * y - z * z;
  R[1][2] = 2 * (y * z - w * x);
  R[2][0] = 2 * (x * z - w * y);
  R[2][1] = 2 * (y * z + w * x);
  R[2][2] = w * w - x * x - y * y + z * z;
}

namespace {

Vec3 rotate(const double R[3][3], const Vec3& v) {
  return Vec3{R[0][0] * v.x + R[0][1] * v.y + R[0][2] * v.z,
              R[1][0] * v.x + R[1][1] * v.y + R[1][2] * v.z,
              R[2][0] * v.x + R[2][1] * v.y + R[2][2] * v.z};
}

}  // namespace

double horn_scale(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                  const double R[3][3]) {
  double bb = 0, bra = 0;
  for (std::size_t i = 0; i < n; i++) {
    const Vec3 v = b[i].ToVec3();
    const Vec3 ra = rotate(R, a[i].ToVec3());
    bb += v.x * v.x + v.y * v.y + v.z * v.z;
    bra += v.x * ra.x + v.y * ra.y + v.z * ra.z;
  }
  return bb / bra;
}

void horn_translation(const Point3<float>& cs, const Point3<float>& ct, double s,
                      const double R[3][3], double T[3]) {
  const Vec3 rc = rotate(R, cs.ToVec3());
  const Vec3 t = ct.ToVec3();
  T[0] = t.x - s * rc.x;
  T[1] = t.y - s * rc.y;
  T[2] = t.z - s * rc.z;
}

double horn_residuals(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                      double s, const double R[3][3], std::vector<Vec3>& residuals) {
  residuals.clear();
  residuals.reserve(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; i++) {
    const Vec3 v = b[i].ToVec3();
    const Vec3 ra = rotate(R, a[i].ToVec3());
    const Vec3 r{v.x - s * ra.x, v.y - s * ra.y, v.z - s * ra.z};
    sum += r.x * r.x;
    sum += r.y * r.y;
    sum += r.z * r.z;
    residuals.push_back(r);
  }
  return sum;
}

}  // namespace Zelkon
