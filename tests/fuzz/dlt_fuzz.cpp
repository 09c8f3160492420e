// DLT, the four projection refinements and refine_absolute_pose.
// DLT: n < 6 gives NaN and leaves the inputs alone; a non-finite input gives NaN; noise-free
// correspondences of a well-spread point cloud are reproduced by P; the inputs come back
// centred; the same cloud flattened onto a plane or a line gives NaN with the inputs
// untouched. Refinements: n < 6 returns -1 and writes nothing; otherwise 0, and the refined
// P never fits worse than the start (the search keeps its best point); the pose refinements
// give a rotation; a zero bearing gives twelve NaN from the panoramic forms.
// refine_absolute_pose (pixels, bearings and camera models, any loss): refused input keeps the
// start; a success never raises the cost, gives a rotation, and from a clean start recovers
// the pose; the camera-model form counts the points it cannot image, refuses an invalid model
// with its own message, and with a PINHOLE model repeats the intrinsics form.
// Any bits (NaN, infinity, huge, denormal, duplicates): no crash, no hang.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/camera_model.h"
#include "zelkon/dlt.h"
#include "zelkon/pose_refinement.h"
#include "zelkon/projection_refinement.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

const double kPi = std::acos(-1.0);

struct Scene {
  int n = 0;
  double P[12];                   // the camera that made the observations
  std::vector<double> world;      // 3n
  std::vector<double> image;      // 2n, pinhole with focal length f looking along -z
  std::vector<double> bearings;   // 3n
  std::vector<double> uv_dlt;     // 2n, (P0 Xh / P2 Xh, P1 Xh / P2 Xh)
  double f = 1.0;
  bool special = false;           // coordinates drawn from any_double
  bool spoiled = false;           // duplicates or one observation of any value
};

// Compared bit for bit, so that NaN equals itself.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void project(const double* P, const double* X, double* p) {
  for (int r = 0; r < 3; r++)
    p[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3];
}

// A pose [R | t] and points in front of it (camera z < 0, as the pinhole model looks along
// -z), or arbitrary values when special.
Scene make_scene(FuzzInput& in) {
  Scene s;
  s.special = in.byte() % 4 == 0;
  s.n = in.in_range(0, 40);
  s.f = s.special ? in.any_double() : in.scaled(1, 3);
  double R[9];
  random_rotation(in, R);
  const double depth = in.uniform(3, 50);
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) s.P[4 * r + c] = R[3 * r + c];
    s.P[4 * r + 3] = 0.0;
  }
  s.P[11] = -depth;  // the cloud's centre sits on the camera's -z axis
  const bool duplicates = in.flag();
  s.spoiled = duplicates;
  for (int i = 0; i < s.n; i++) {
    double Xc[3];
    if (duplicates && i > 0 && in.flag()) {
      // a copy of an earlier point
      const int j = in.in_range(0, i - 1);
      for (int k = 0; k < 3; k++) s.world.push_back(s.world[3 * j + k]);
      continue;
    }
    for (double& x : Xc) x = s.special ? in.any_double() : in.uniform(-1, 1);
    // World point: R^T (camera point - t), with the camera point around (0, 0, -depth).
    for (int k = 0; k < 3; k++) s.world.push_back(R[k] * Xc[0] + R[3 + k] * Xc[1] + R[6 + k] * Xc[2]);
  }
  for (int i = 0; i < s.n; i++) {
    double p[3];
    project(s.P, &s.world[3 * i], p);
    s.image.push_back(s.f * p[0] / -p[2]);
    s.image.push_back(s.f * p[1] / -p[2]);
    for (double c : p) s.bearings.push_back(c * (s.special ? 1.0 : in.uniform(0.5, 2)));
    s.uv_dlt.push_back(p[0] / p[2]);
    s.uv_dlt.push_back(p[1] / p[2]);
  }
  // Occasionally an observation of any value.
  if (!s.image.empty() && in.flag()) {
    s.image[in.in_range(0, 2 * s.n - 1)] = in.any_double();
    s.spoiled = true;
  }
  return s;
}

// How well the correspondences fix P: the ratio of the second smallest to the largest
// singular value of the linear system, on centred and scaled coordinates. Near 0 when the
// points are nearly coplanar or too few of them are distinct.
double determination(const std::vector<double>& world, const std::vector<double>& uv, int n) {
  if (n < 6) return 0.0;
  double cw[3] = {0, 0, 0}, ci[2] = {0, 0}, dw = 0, di = 0;
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < 3; k++) cw[k] += world[3 * i + k] / n;
    for (int k = 0; k < 2; k++) ci[k] += uv[2 * i + k] / n;
  }
  for (int i = 0; i < n; i++) {
    dw += std::hypot(world[3 * i] - cw[0], world[3 * i + 1] - cw[1], world[3 * i + 2] - cw[2]) / n;
    di += std::hypot(uv[2 * i] - ci[0], uv[2 * i + 1] - ci[1]) / n;
  }
  if (!(dw > 0) || !(di > 0)) return 0.0;
  std::vector<double> A(2 * n * 12, 0.0);
  for (int i = 0; i < n; i++) {
    const double X[4] = {(world[3 * i] - cw[0]) / dw, (world[3 * i + 1] - cw[1]) / dw,
                         (world[3 * i + 2] - cw[2]) / dw, 1.0};
    const double u = (uv[2 * i] - ci[0]) / di, v = (uv[2 * i + 1] - ci[1]) / di;
    double* r0 = &A[(2 * i) * 12];
    double* r1 = &A[(2 * i + 1) * 12];
    for (int k = 0; k < 4; k++) {
      r0[4 + k] = -X[k];
      r0[8 + k] = v * X[k];
      r1[k] = X[k];
      r1[8 + k] = -u * X[k];
    }
  }
  std::vector<double> U(4 * n * n), S(12), VT(144);
  if (!detail::dgesvd_driver(2 * n, 12, A.data(), U.data(), S.data(), VT.data()) || S[0] <= 0)
    return 0;
  return S[10] / S[0];
}

// The scene's world points moved onto a plane (or a line) through their centroid, and seen
// again: the DLT must give NaN and leave every input as it was.
void check_degenerate_dlt(FuzzInput& in, const Scene& s) {
  if (s.n < 6 || s.special) return;
  const bool line = in.flag();
  double m[3] = {in.uniform(-1, 1), in.uniform(-1, 1), in.uniform(-1, 1)};
  const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  if (!(len > 1e-3)) return;
  for (double& x : m) x /= len;
  double c[3] = {0, 0, 0};
  for (int i = 0; i < s.n; i++)
    for (int k = 0; k < 3; k++) c[k] += s.world[3 * i + k] / s.n;
  std::vector<double> u(s.n), v(s.n), X(s.n), Y(s.n), Z(s.n);
  for (int i = 0; i < s.n; i++) {
    double d[3], w[3];
    for (int k = 0; k < 3; k++) d[k] = s.world[3 * i + k] - c[k];
    const double along = d[0] * m[0] + d[1] * m[1] + d[2] * m[2];
    // Plane: remove the part along m. Line: keep only that part.
    for (int k = 0; k < 3; k++) w[k] = c[k] + (line ? along * m[k] : d[k] - along * m[k]);
    double p[3];
    project(s.P, w, p);
    X[i] = w[0], Y[i] = w[1], Z[i] = w[2];
    u[i] = p[0] / p[2], v[i] = p[1] / p[2];
  }
  const std::vector<double> u0 = u, v0 = v, X0 = X, Y0 = Y, Z0 = Z;
  double P[12];
  DLT(s.n, u.data(), v.data(), X.data(), Y.data(), Z.data(), P);
  for (double p : P) FUZZ_CHECK(std::isnan(p), "%s world points gave P entry %g", line ? "collinear" : "coplanar", p);
  FUZZ_CHECK(same_bits(u, u0) && same_bits(v, v0) && same_bits(X, X0) && same_bits(Y, Y0) &&
                 same_bits(Z, Z0),
             "degenerate world points: the inputs changed");
}

void check_dlt(const Scene& s) {
  std::vector<double> u(s.n), v(s.n), X(s.n), Y(s.n), Z(s.n);
  for (int i = 0; i < s.n; i++) {
    u[i] = s.uv_dlt[2 * i], v[i] = s.uv_dlt[2 * i + 1];
    X[i] = s.world[3 * i], Y[i] = s.world[3 * i + 1], Z[i] = s.world[3 * i + 2];
  }
  const std::vector<double> u0 = u, v0 = v, X0 = X, Y0 = Y, Z0 = Z;
  double P[12];
  DLT(s.n, u.data(), v.data(), X.data(), Y.data(), Z.data(), P);
  bool finite_input = true;
  for (int i = 0; i < s.n; i++)
    finite_input &= std::isfinite(u0[i]) && std::isfinite(v0[i]) && std::isfinite(X0[i]) &&
                    std::isfinite(Y0[i]) && std::isfinite(Z0[i]);
  if (s.n < 6) {
    for (double p : P) FUZZ_CHECK(std::isnan(p), "n = %d gave a finite P entry", s.n);
    FUZZ_CHECK(same_bits(u, u0) && same_bits(v, v0) && same_bits(X, X0) && same_bits(Y, Y0) &&
                   same_bits(Z, Z0),
               "n < 6 changed input");
    return;
  }
  if (!finite_input) {
    for (double p : P) FUZZ_CHECK(std::isnan(p), "non-finite input gave P entry %g", p);
    return;
  }
  // The world scatter's smallest and largest variance (by an SVD of the centred points) and
  // the spread against the centroid's magnitude, independently of the DLT's own test.
  double cw[3] = {0, 0, 0};
  for (int i = 0; i < s.n; i++) {
    cw[0] += X0[i] / s.n;
    cw[1] += Y0[i] / s.n;
    cw[2] += Z0[i] / s.n;
  }
  double big = 0;
  std::vector<double> D(3 * s.n);
  for (int i = 0; i < s.n; i++) {
    D[3 * i] = X0[i] - cw[0], D[3 * i + 1] = Y0[i] - cw[1], D[3 * i + 2] = Z0[i] - cw[2];
    for (int k = 0; k < 3; k++) big = std::fmax(big, std::fabs(D[3 * i + k]));
  }
  double share = 0, spread = 0;  // smallest / largest variance; smallest deviation / |centroid|
  if (big > 0 && std::isfinite(big)) {
    for (double& d : D) d /= big;
    std::vector<double> U(9 * s.n * s.n), S(3), VT(9);
    if (detail::dgesvd_driver(s.n, 3, D.data(), U.data(), S.data(), VT.data()) && S[0] > 0) {
      share = (S[2] * S[2]) / (S[0] * S[0]);
      const double mag = std::fmax(std::fabs(cw[0]), std::fmax(std::fabs(cw[1]), std::fabs(cw[2])));
      spread = mag > 0 ? S[2] * big / std::sqrt(1.0 * s.n) / mag : HUGE_VAL;
    }
  }
  const bool untouched = same_bits(u, u0) && same_bits(v, v0) && same_bits(X, X0) &&
                         same_bits(Y, Y0) && same_bits(Z, Z0);
  // Inputs already centred come back unchanged from the centring too.
  double ci[2] = {0, 0};
  for (int i = 0; i < s.n; i++) ci[0] += u0[i] / s.n, ci[1] += v0[i] / s.n;
  const bool centred = cw[0] == 0 && cw[1] == 0 && cw[2] == 0 && ci[0] == 0 && ci[1] == 0;
  if (untouched && !centred) {
    for (double p : P) FUZZ_CHECK(std::isnan(p), "inputs untouched, yet P entry %g", p);
    FUZZ_CHECK(share < 1e-9 || spread < 1e-11,
               "a cloud of variance share %g, spread %g was refused as degenerate", share, spread);
    return;
  }
  // Coordinates near the overflow threshold overflow the DLT's block sums before its test:
  // then the linear algebra gives NaN instead.
  FUZZ_CHECK((share > 1e-11 && spread > 1e-13) || !all_finite(P, 12) || untouched,
             "degenerate world points (variance share %g, spread %g) gave a finite P", share,
             spread);
  if (s.special) return;
  // The inputs come back centred.
  const std::vector<double>* after[5] = {&u, &v, &X, &Y, &Z};
  const std::vector<double>* before[5] = {&u0, &v0, &X0, &Y0, &Z0};
  for (int k = 0; k < 5; k++) {
    double mean = 0.0, mag = 0.0;
    for (int i = 0; i < s.n; i++) {
      mean += (*after[k])[i] / s.n;
      mag = std::fmax(mag, std::fabs((*before[k])[i]));
    }
    FUZZ_CHECK(std::fabs(mean) <= 1e-12 * (1 + mag), "array %d has mean %g after DLT", k, mean);
  }
  const double sp = determination(s.world, s.uv_dlt, s.n);
  if (sp < 1e-3) return;
  FUZZ_CHECK(all_finite(P, 12), "non-finite P from a well-determined system (%g)", sp);
  // Every correspondence is reproduced (the image spans about 1/depth).
  for (int i = 0; i < s.n; i++) {
    double p[3];
    project(P, &s.world[3 * i], p);
    const double du = p[0] / p[2] - u0[i], dv = p[1] / p[2] - v0[i];
    FUZZ_CHECK(std::fabs(du) <= 1e-7 && std::fabs(dv) <= 1e-7,
               "point %d of %d reprojects off by (%g, %g), determination %g", i, s.n, du, dv,
               sp);
  }
}

double wrap(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

// Sum of squared residuals of the pinhole (f) or panoramic model.
double cost(const Scene& s, const double* P, bool panoramic) {
  double sum = 0.0;
  for (int i = 0; i < s.n; i++) {
    double p[3];
    project(P, &s.world[3 * i], p);
    if (panoramic) {
      const double* b = &s.bearings[3 * i];
      const double r0 = wrap(std::atan2(p[1], p[0]) - std::atan2(b[1], b[0]));
      const double r1 = std::atan2(p[2], std::hypot(p[0], p[1])) -
                        std::atan2(b[2], std::hypot(b[0], b[1]));
      sum += r0 * r0 + r1 * r1;
    } else {
      const double r0 = s.f * p[0] / -p[2] - s.image[2 * i];
      const double r1 = s.f * p[1] / -p[2] - s.image[2 * i + 1];
      sum += r0 * r0 + r1 * r1;
    }
  }
  return sum;
}

void check_refinement(FuzzInput& in, const Scene& s) {
  const int which = in.byte() % 4;
  const bool pose = which >= 2, panoramic = which % 2 == 1;
  // The start: the true camera, turned and moved a little (or any values).
  double start[12];
  std::memcpy(start, s.P, sizeof(start));
  if (s.special && in.flag()) {
    for (double& p : start) p = in.any_double();
  } else {
    double Rd[9];
    const double angle = in.uniform(-0.05, 0.05);
    const double c = std::cos(angle), sn = std::sin(angle);
    const double Rz[9] = {c, -sn, 0, sn, c, 0, 0, 0, 1};
    std::memcpy(Rd, Rz, sizeof(Rd));
    double turned[12];
    detail::matrix_product(3, 3, 3, 4, Rd, s.P, turned);
    std::memcpy(start, turned, sizeof(start));
    for (int r = 0; r < 3; r++) start[4 * r + 3] += in.uniform(-0.1, 0.1);
  }
  // The 11-entry forms fix P[11] = 1: start from P / P[11] (positive for the panoramic form,
  // where the sign of p matters).
  if (!pose && std::isfinite(start[11]) && start[11] != 0.0) {
    const double scale = panoramic ? std::fabs(start[11]) : start[11];
    for (double& p : start) p /= scale;
  }
  double begin[12];
  std::memcpy(begin, start, sizeof(begin));
  if (!pose) begin[11] = 1.0;

  const double sentinel = -777.0;
  double refined[12];
  for (double& p : refined) p = sentinel;
  const bool in_place = in.flag();
  double* out = in_place ? start : refined;
  const double* world = s.world.data();
  int result;
  if (pose)
    result = panoramic ? pano_find_projection_3x4_nonlinear_quat(s.n, world, s.bearings.data(), start, out)
                       : find_projection_3x4_nonlinear_quat(s.n, world, s.image.data(), start, out, s.f);
  else
    result = panoramic ? pano_find_projection_3x4_nonlinear(s.n, world, s.bearings.data(), start, out)
                       : find_projection_3x4_nonlinear(s.n, world, s.image.data(), start, out, s.f);
  if (s.n < 6) {
    FUZZ_CHECK(result == -1, "n = %d returned %d", s.n, result);
    if (!in_place)
      for (double p : refined) FUZZ_CHECK(p == sentinel, "n < 6 wrote the output");
    return;
  }
  FUZZ_CHECK(result == 0, "refinement %d returned %d", which, result);
  if (s.special) return;
  // An observation so large that the squared residuals overflow leaves nothing to compare.
  const double c0 = cost(s, begin, panoramic);
  if (!std::isfinite(c0)) return;
  FUZZ_CHECK(all_finite(out, 12), "refinement %d gave a non-finite P", which);
  if (!pose) FUZZ_CHECK(out[11] == 1.0, "P[11] = %.17g", out[11]);
  if (pose) {
    double RRt[9];
    const double R[9] = {out[0], out[1], out[2], out[4], out[5], out[6], out[8], out[9], out[10]};
    detail::matrix_product_transpose(3, 3, 3, 3, R, R, RRt);
    for (int i = 0; i < 9; i++)
      FUZZ_CHECK(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-12, "refined R is not a rotation");
  }
  const double c1 = cost(s, out, panoramic);
  FUZZ_CHECK(c1 <= c0 * (1 + 1e-9) + 1e-20, "refinement %d: cost %.17g -> %.17g", which, c0, c1);
}

// A zero bearing (one, or all): the panoramic forms give twelve NaN and result 0.
void check_zero_bearing(FuzzInput& in, const Scene& s) {
  if (s.n < 6) return;
  std::vector<double> b = s.bearings;
  const bool all = in.flag();
  const int one = in.in_range(0, s.n - 1);
  for (int i = 0; i < s.n; i++)
    if (all || i == one)
      for (int k = 0; k < 3; k++) b[3 * i + k] = 0.0;
  double out[12];
  const bool pose = in.flag();
  const int result = pose ? pano_find_projection_3x4_nonlinear_quat(s.n, s.world.data(), b.data(), s.P, out)
                          : pano_find_projection_3x4_nonlinear(s.n, s.world.data(), b.data(), s.P, out);
  FUZZ_CHECK(result == 0, "zero bearing: result %d", result);
  for (double p : out) FUZZ_CHECK(std::isnan(p), "zero bearing gave P entry %g", p);
}

// What every refine_absolute_pose result must satisfy; true for a success.
bool check_pose_result(const PoseRefinementResult& r, const CameraPose& start,
                       const PoseRefinementOptions& o, int n) {
  FUZZ_CHECK(r.message != nullptr, "no message");
  if (!r.success) {
    FUZZ_CHECK(r.message[0] != 0, "refusal without a message");
    FUZZ_CHECK(std::memcmp(&r.pose, &start, sizeof start) == 0, "a refusal changed the pose");
    return false;
  }
  FUZZ_CHECK(n >= 3, "n = %d accepted", n);
  FUZZ_CHECK(r.message[0] == 0, "success with message %s", r.message);
  FUZZ_CHECK(r.iterations >= 0 && r.iterations <= o.max_iterations, "%d iterations", r.iterations);
  FUZZ_CHECK(r.unobserved >= 0 && r.unobserved <= n - 3, "%d of %d unobserved", r.unobserved, n);
  FUZZ_CHECK(r.final_cost <= r.initial_cost, "cost rose %.17g -> %.17g", r.initial_cost, r.final_cost);
  FUZZ_CHECK(std::isfinite(r.final_cost) && std::isfinite(r.rms), "non-finite cost or rms: %g %g %g, loss %d scale %g", r.initial_cost, r.final_cost, r.rms, static_cast<int>(o.loss), o.loss_scale);
  double RRt[9];
  const double* R = &r.pose.R[0][0];
  detail::matrix_product_transpose(3, 3, 3, 3, R, R, RRt);
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-12, "refined R is not a rotation");
  FUZZ_CHECK(all_finite(r.pose.t, 3), "non-finite t");
  return true;
}

// A clean scene (at least six points, exact observations, well spread), the default
// iterations and no loss or a generous one: the search must reach the true pose.
bool recoverable(const Scene& s, const PoseRefinementOptions& o) {
  if (s.special || s.spoiled || s.n < 6 || o.max_iterations != 50) return false;
  if (o.loss != RobustLoss::None && o.loss_scale < 1e-2) return false;
  return determination(s.world, s.uv_dlt, s.n) >= 1e-3;
}

// The largest entry of R_a - R_b.
double rotation_distance(const CameraPose& a, const CameraPose& b) {
  double d = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) d = std::fmax(d, std::fabs(a.R[i][j] - b.R[i][j]));
  return d;
}

// The camera-model form on the pixel run's scene, start and options, its model drawn from
// the bytes that follow (a PINHOLE model of the same intrinsics once they run out): OPENCV
// or fisheye with mild coefficients, or (special scenes) any parameters, invalid ones
// included. The observations are the model's pixels of the true camera-frame points (the
// pinhole run's own pixels for PINHOLE; those pixels for points the model cannot image).
// A refusal of an invalid model says the model's own error; a success counts exactly the
// points the model cannot image at its pose; PINHOLE on a clean scene (where every pose the
// search tries keeps the points in front) gives the pinhole run's result bit for bit; a clean
// scene whose every point the model images at the truth is solved.
void check_camera_form(FuzzInput& in, const Scene& s, const CameraPose& truth,
                       const CameraPose& start, const PoseRefinementOptions& o,
                       const std::vector<double>& pinhole_obs, const PoseRefinementResult& pinhole) {
  const int kind = in.byte() % 3;
  const CameraModelType type = kind == 0   ? CameraModelType::Pinhole
                               : kind == 1 ? CameraModelType::OpenCV
                                           : CameraModelType::OpenCVFisheye;
  double params[9] = {s.f, s.f, 0, 0, 0, 0, 0, 0, 0};
  if (type == CameraModelType::OpenCV) {
    params[4] = in.uniform(-0.3, 0.3);
    params[5] = in.uniform(-0.1, 0.1);
    params[6] = in.uniform(-0.01, 0.01);
    params[7] = in.uniform(-0.01, 0.01);
    params[8] = in.uniform(-0.05, 0.05);
  } else if (type == CameraModelType::OpenCVFisheye) {
    for (int k = 4; k < 8; k++) params[k] = in.uniform(-0.05, 0.05);
  }
  bool wild = false;
  if (s.special && in.flag()) {
    params[in.in_range(0, CameraModel::parameter_count(type) - 1)] = in.any_double();
    wild = true;
  }
  const CameraModel camera(type, params);

  std::vector<double> obs = pinhole_obs;
  bool all_imaged = true;
  for (int i = 0; i < s.n && type != CameraModelType::Pinhole; i++) {
    double p[3], px[2];
    project(s.P, &s.world[3 * i], p);
    const double x[3] = {p[0], -p[1], -p[2]};
    if (camera.project(x, px)) {
      obs[2 * i] = px[0];
      obs[2 * i + 1] = px[1];
    } else {
      all_imaged = false;
    }
  }
  const PoseRefinementResult r =
      refine_absolute_pose(s.n, s.world.data(), obs.data(), camera, start, o);
  if (!camera.valid()) FUZZ_CHECK(!r.success, "an invalid model (%s) was accepted", camera.error());
  if (!check_pose_result(r, start, o, s.n)) {
    if (!camera.valid() && s.n >= 3 && pinhole.success)
      FUZZ_CHECK(std::strcmp(r.message, camera.error()) == 0, "invalid model refused with '%s', not '%s'",
                 r.message, camera.error());
    return;
  }
  int unimaged = 0;
  for (int i = 0; i < s.n; i++) {
    double x[3], px[2], J[6];
    for (int k = 0; k < 3; k++)
      x[k] = r.pose.R[k][0] * s.world[3 * i] + r.pose.R[k][1] * s.world[3 * i + 1] +
             r.pose.R[k][2] * s.world[3 * i + 2] + r.pose.t[k];
    // Imaged: a finite pixel and a finite derivative, which a residual needs.
    if (!camera.project(x, px, J)) unimaged++;
  }
  FUZZ_CHECK(unimaged == r.unobserved, "%d points unimaged at the result, %d reported", unimaged,
             r.unobserved);
  if (type == CameraModelType::Pinhole && pinhole.success && recoverable(s, o))
    FUZZ_CHECK(std::memcmp(&r.pose, &pinhole.pose, sizeof r.pose) == 0 &&
                   r.final_cost == pinhole.final_cost,
               "PINHOLE differs from the intrinsics: rotation %g apart, cost %.17g vs %.17g",
               rotation_distance(r.pose, pinhole.pose), r.final_cost, pinhole.final_cost);
  if (!wild && all_imaged && recoverable(s, o)) {
    const double d = rotation_distance(r.pose, truth);
    FUZZ_CHECK(d <= 1e-6, "%s: rotation %g off the truth, rms %g, %d iterations, %d unobserved",
               CameraModel::type_name(type), d, r.rms, r.iterations, r.unobserved);
  }
}

// refine_absolute_pose on the scene seen by a camera looking along +z: the frames differ by
// F = diag(1, -1, -1), so the pose is (F R, F t), the pixels (u, -v) with fx = fy = f and
// principal point 0, and the bearings F b.
void check_refine_absolute_pose(FuzzInput& in, const Scene& s) {
  const bool bearings = in.flag();
  CameraPose truth, start;
  for (int i = 0; i < 3; i++) {
    const double sign = i == 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; j++) truth.R[i][j] = sign * s.P[4 * i + j];
    truth.t[i] = sign * s.P[4 * i + 3];
  }
  // The start: the truth turned by up to 0.1 rad about the camera's z axis and moved, or
  // (special scenes) anything.
  start = truth;
  const double angle = in.uniform(-0.1, 0.1);
  const double c = std::cos(angle), sn = std::sin(angle);
  for (int j = 0; j < 3; j++) {
    const double r0 = truth.R[0][j], r1 = truth.R[1][j];
    start.R[0][j] = c * r0 - sn * r1;
    start.R[1][j] = sn * r0 + c * r1;
  }
  for (double& t : start.t) t += in.uniform(-0.2, 0.2);
  if (s.special && in.flag())
    for (int i = 0; i < 12; i++) (i < 9 ? start.R[i / 3][i % 3] : start.t[i - 9]) = in.any_double();
  PoseRefinementOptions o;
  const int loss = in.byte() % 3;
  o.loss = loss == 0 ? RobustLoss::None : loss == 1 ? RobustLoss::Huber : RobustLoss::Cauchy;
  o.loss_scale = s.special ? in.any_double() : in.scaled(-3, 1);
  if (in.flag()) o.max_iterations = in.in_range(-2, 60);

  // Bearings along the exact camera-frame points, of a length drawn per point (the scene's
  // own bearings scale each component apart).
  std::vector<double> obs;
  for (int i = 0; i < s.n; i++) {
    if (bearings) {
      double p[3];
      project(s.P, &s.world[3 * i], p);
      const double l = s.special ? in.any_double() : std::fabs(in.scaled(-3, 3));
      obs.push_back(l * p[0]);
      obs.push_back(-l * p[1]);
      obs.push_back(-l * p[2]);
    } else {
      obs.push_back(s.image[2 * i]);
      obs.push_back(-s.image[2 * i + 1]);
    }
  }
  const PoseRefinementResult r =
      bearings ? refine_absolute_pose_bearings(s.n, s.world.data(), obs.data(), start, o)
               : refine_absolute_pose(s.n, s.world.data(), obs.data(), s.f, s.f, 0.0, 0.0, start, o);
  if (check_pose_result(r, start, o, s.n) && recoverable(s, o)) {
    const double d = rotation_distance(r.pose, truth);
    FUZZ_CHECK(d <= 1e-6, "%s: rotation %g off the truth, rms %g, %d iterations",
               bearings ? "bearings" : "pixels", d, r.rms, r.iterations);
  }
  if (!bearings) check_camera_form(in, s, truth, start, o, obs, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool refine = in.flag();
  const Scene s = make_scene(in);
  if (refine) {
    check_refinement(in, s);
    check_zero_bearing(in, s);
    check_refine_absolute_pose(in, s);
  } else {
    check_dlt(s);
    check_degenerate_dlt(in, s);
  }
  return 0;
}
