// Three-point solver base: ray cosines, side lengths and pose recovery from a distance triple.
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "numeric/finite.h"
#include "numeric/matrix.h"
#include "orientation/horn.h"
#include "resection/side_equations.h"
#include "resection/triangle_pose.h"
#include "zelkon/p3p.h"

namespace Zelkon {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using detail::all_finite;

Vec3 sub(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scaled(const Vec3& a, double s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// cos01, cos02, cos12 of the first three rays; NaN when there are fewer.
void ray_cosines(const std::vector<Point3<float>>& r, double& c01, double& c02, double& c12) {
  if (r.size() < 3) {
    c01 = c02 = c12 = kNaN;
    return;
  }
  // cos(u, v) = (u.v) / (|u| |v|), each length taken once.
  const Vec3 r0 = r[0].ToVec3(), r1 = r[1].ToVec3(), r2 = r[2].ToVec3();
  const double n0 = norm(r0), n1 = norm(r1), n2 = norm(r2);
  c01 = dot(r0, r1) / (n0 * n1);
  c02 = dot(r0, r2) / (n0 * n2);
  c12 = dot(r1, r2) / (n1 * n2);
}

// |a - b|^2 in single precision, as described, where that is a normal single-precision
// number. Below the normal range its terms have lost digits to underflow (a squared side of
// 2.98e-45 was stored as 2.80e-45, and distances that solved the stored side missed the true
// one), and above it the sum overflows: there it is taken in double precision from the
// widened coordinates.
double squared_side(const Point3<float>& a, const Point3<float>& b) {
  const float f = a.SquaredDistance(b);
  if (f >= std::numeric_limits<float>::min() && f <= std::numeric_limits<float>::max()) return f;
  const Vec3 d = sub(a.ToVec3(), b.ToVec3());
  return dot(d, d);
}

// Squared sides of the first three points (squared_side); NaN when there are fewer.
void side_lengths(const std::vector<Point3<float>>& p, double& d01, double& d02,
                  double& d12) {
  if (p.size() < 3) {
    d01 = d02 = d12 = kNaN;
    return;
  }
  d01 = squared_side(p[0], p[1]);
  d02 = squared_side(p[0], p[2]);
  d12 = squared_side(p[1], p[2]);
}

}  // namespace

ZP3PSolver::ZP3PSolver(std::vector<Point3<float>> rays_, std::vector<Point3<float>> points,
                       double tolerance_)
    : rays(std::move(rays_)),
      objectPoints(std::move(points)),
      sqDist01(kNaN),
      sqDist02(kNaN),
      sqDist12(kNaN),
      cos12(kNaN),
      cos02(kNaN),
      cos01(kNaN),
      rNum(0),
      tolerance(tolerance_) {
  // Only the first three correspondences take part; cutting the rest keeps the object set of
  // the pose recovery the same size as its three camera-frame points.
  if (rays.size() > 3) rays.resize(3);
  if (objectPoints.size() > 3) objectPoints.resize(3);
  ray_cosines(rays, cos01, cos02, cos12);
  side_lengths(objectPoints, sqDist01, sqDist02, sqDist12);
}

ZP3PSolver::~ZP3PSolver() = default;

int ZP3PSolver::Solve() { return 0; }

int ZP3PSolver::GetRNum() const { return rNum; }

void ZP3PSolver::P3PCalAngles(std::vector<Point3<float>> r) {
  ray_cosines(r, cos01, cos02, cos12);
}

void ZP3PSolver::P3PCalLengths(std::vector<Point3<float>> p) {
  side_lengths(p, sqDist01, sqDist02, sqDist12);
}

namespace {

// HasThreePairs and IsValidIndex, here for the pose operations to inline (calls between the
// exported members are not inlined).
bool three_pairs(const ZP3PSolver& s) {
  return s.rays.size() >= 3 && s.objectPoints.size() >= 3;
}

bool valid_index(const ZP3PSolver& s, int i) {
  return i >= 0 && i < s.rNum && static_cast<std::size_t>(i) < s.solutions.size() &&
         three_pairs(s);
}

}  // namespace

bool ZP3PSolver::HasThreePairs() const { return three_pairs(*this); }

bool ZP3PSolver::IsValidIndex(int i) const { return valid_index(*this, i); }

bool ZP3PSolver::SatisfiesSides(double s0, double s1, double s2) const {
  const double cosines[3] = {cos01, cos02, cos12}, sides[3] = {sqDist01, sqDist02, sqDist12};
  return detail::fits_sides(cosines, sides, s0, s1, s2);
}

bool ZP3PSolver::SettleOnSides(double& s0, double& s1, double& s2) const {
  const double cosines[3] = {cos01, cos02, cos12}, sides[3] = {sqDist01, sqDist02, sqDist12};
  double s[3] = {s0, s1, s2};
  if (!detail::settle_on_sides(cosines, sides, s)) return false;
  s0 = s[0];
  s1 = s[1];
  s2 = s[2];
  return true;
}

// Absolute orientation (with scale) of the object points onto the solved camera-frame
// points. The camera-frame points are placed on the rays in double precision, each ray
// normalised before anything is narrowed (its length carries no information, and in single
// precision a long ray's squared length overflows and a short one's underflows). For three
// pairs the closed form of triangle_similarity gives Horn's rotation, scale and quaternion
// without an eigen-solver; the general path (ZAbsOrien's steps on single-precision point
// sets, with the eigen-solver) stays for input it has no plane for: collinear or coincident
// points, or values that are not finite, where a NaN reaches the eigen-solver and is reported
// as before.
bool ZP3PSolver::PoseByHorn(int i, double q[4], double* R, double centre[3]) const {
  if (!valid_index(*this, i)) return false;
  const std::array<double, 3>& s = solutions[i];
  double cam[3][3], obj[3][3];
  for (int k = 0; k < 3; k++) {
    const Vec3 r = rays[k].ToVec3(), P = objectPoints[k].ToVec3();
    const double f = s[k] / std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    cam[k][0] = r.x * f;
    cam[k][1] = r.y * f;
    cam[k][2] = r.z * f;
    obj[k][0] = P.x;
    obj[k][1] = P.y;
    obj[k][2] = P.z;
  }

  double quat[4], rot[3][3], C[3], scale, camCentre[3];
  detail::TriangleFrame objFrame;
  // Both refuse non-finite corners: those take the general path.
  if (detail::triangle_frame(obj, objFrame) &&
      detail::triangle_similarity(objFrame, cam, quat, rot, &scale, camCentre)) {
    // The centre is -R^T (c_cam - scale R c_obj) = scale c_obj - R^T c_cam.
    for (int j = 0; j < 3; j++)
      C[j] = scale * objFrame.c[j] -
             (rot[0][j] * camCentre[0] + rot[1][j] * camCentre[1] + rot[2][j] * camCentre[2]);
  } else {
    Point3<float> camf[3], objf[3];
    for (int k = 0; k < 3; k++) {
      camf[k] = Point3<float>(static_cast<float>(cam[k][0]), static_cast<float>(cam[k][1]),
                              static_cast<float>(cam[k][2]));
      objf[k] = objectPoints[k];
    }
    const Point3<float> co = detail::running_centroid(Point3<float>(), 0, objf, 3);
    const Point3<float> cc = detail::running_centroid(Point3<float>(), 0, camf, 3);
    detail::centre_points(objf, 3, co);
    detail::centre_points(camf, 3, cc);
    double M[4][4], T[3];
    detail::horn_matrix(objf, camf, 3, M);
    if (!detail::horn_quaternion(M, quat)) return false;
    detail::quaternion_rotation(quat, rot);
    const double scale = detail::horn_scale(objf, camf, 3, rot);
    detail::horn_translation(co, cc, scale, rot, T);
    detail::matrix_transpose_product(3, 3, 3, 1, &rot[0][0], T, C);
    for (double& c : C) c = -c;
  }
  if (!all_finite(C, 3)) return false;

  if (q) std::memcpy(q, quat, sizeof quat);
  if (R) std::memcpy(R, rot, sizeof rot);
  std::memcpy(centre, C, sizeof C);
  return true;
}

bool ZP3PSolver::GetPHQCHorn(int i, double q[4], double centre[3], double* R) const {
  return PoseByHorn(i, q, R, centre);
}

bool ZP3PSolver::GetPHRCHorn(int i, double R[3][3], double centre[3]) const {
  return PoseByHorn(i, nullptr, &R[0][0], centre);
}

bool ZP3PSolver::GetRCFischler(int i, double R[3][3], double centre[3]) const {
  if (!IsValidIndex(i)) return false;
  const double s0 = solutions[i][0], s1 = solutions[i][1], s2 = solutions[i][2];
  const Vec3 P0 = objectPoints[0].ToVec3(), P1 = objectPoints[1].ToVec3(),
             P2 = objectPoints[2].ToVec3();
  const Vec3 d1 = sub(P1, P0), d2 = sub(P2, P0);
  const double c = norm(d1), b = norm(d2);
  const Vec3 e1 = scaled(d1, 1 / c), e2 = scaled(d2, 1 / b);

  // The centre C satisfies (C - P0).e1 = p1 and (C - P0).e2 = p2 (the two planes); its foot
  // F on the object plane is P0 + alpha e1 + beta e2.
  const double p1 = (s0 * s0 + sqDist01 - s1 * s1) / (2 * std::sqrt(sqDist01));
  const double p2 = (s0 * s0 + sqDist02 - s2 * s2) / (2 * std::sqrt(sqDist02));
  const double g = dot(e1, e2);
  const double det = 1 - g * g;
  if (!(det > 1e-12)) return false;  // collinear (or non-finite) object points
  const double alpha = (p1 - g * p2) / det, beta = (p2 - g * p1) / det;
  const Vec3 foot{alpha * e1.x + beta * e2.x, alpha * e1.y + beta * e2.y,
                  alpha * e1.z + beta * e2.z};
  const Vec3 n = scaled(cross(e1, e2), 1 / std::sqrt(det));
  const double h = std::sqrt(std::fmax(s0 * s0 - dot(foot, foot), 0.0));

  // det[P0 - C, P1 - C, P2 - C] = -t |d1 x d2| for C = P0 + foot + t n: pick the side whose
  // handedness matches the rays.
  const Vec3 r0 = rays[0].ToVec3(), r1 = rays[1].ToVec3(), r2 = rays[2].ToVec3();
  const double raySign = dot(r0, cross(r1, r2));
  const double t = raySign > 0 ? -h : h;
  const Vec3 C{P0.x + foot.x + t * n.x, P0.y + foot.y + t * n.y, P0.z + foot.z + t * n.z};

  // R carries the directions from C to the points onto the unit rays (least squares).
  const Vec3 P[3] = {P0, P1, P2}, r[3] = {r0, r1, r2};
  Vec3 from[3], to[3];
  for (int k = 0; k < 3; k++) {
    const Vec3 d = sub(P[k], C);
    from[k] = scaled(d, 1 / norm(d));
    to[k] = scaled(r[k], 1 / norm(r[k]));
  }
  double M[4][4], quat[4], rot[3][3];
  detail::horn_matrix(from, to, 3, M);
  if (!detail::horn_quaternion(M, quat)) return false;
  detail::quaternion_rotation(quat, rot);
  const double Cv[3] = {C.x, C.y, C.z};
  if (!all_finite(Cv, 3) || !all_finite(&rot[0][0], 9)) return false;
  std::memcpy(R, rot, sizeof rot);
  std::memcpy(centre, Cv, sizeof Cv);
  return true;
}

}  // namespace Zelkon
