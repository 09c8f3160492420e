// Zelkon demonstration: a synthetic scene with known ground truth (fixed seed), every family
// run on it, one table of errors against the truth and times per call. Exits 1 when an error
// is above its bound.
//
// Scene: 50 world points in a 2 m cube at the origin (world z up), a pinhole camera 6 m away
// (640 x 480 pixels, f = 800, principal point (320, 240); it looks along +z of its frame, y
// down), image noise of 0.5 pixel; panoramic cameras that see points all around them.
#include <zelkon/zelkon.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const double kF = 800, kUc = 320, kVc = 240, kWidth = 640, kHeight = 480;
const double kPixelNoise = 0.5;
const int kPoints = 50;

// ---------------------------------------------------------------------------------------
// Deterministic random numbers (the same on every platform and standard library).
struct Random {
  std::uint64_t state = 0x5eed2026u;
  double uniform() {  // in [0, 1)
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
  }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  double gauss() {  // standard normal, Box-Muller
    const double u = 1.0 - uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
  }
};

// ---------------------------------------------------------------------------------------
// Small vector helpers on double[3] and row-major double[3][3].
struct V3 {
  double x[3];
};

void mat_vec(const double R[3][3], const double* a, double* out) {
  for (int i = 0; i < 3; i++) out[i] = R[i][0] * a[0] + R[i][1] * a[1] + R[i][2] * a[2];
}

// Camera coordinates R X + t.
V3 to_camera(const double R[3][3], const double t[3], const double* X) {
  V3 c;
  mat_vec(R, X, c.x);
  for (int i = 0; i < 3; i++) c.x[i] += t[i];
  return c;
}

double distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// Angle in degrees of the rotation A B^T: how far apart two rotations are.
double rotation_error_deg(const double A[3][3], const double B[3][3]) {
  double trace = 0;
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) trace += A[i][k] * B[i][k];
  const double c = std::fmax(-1.0, std::fmin(1.0, (trace - 1) / 2));
  return std::acos(c) * 180 / kPi;
}

// Camera centre C = -R^T t.
V3 centre_of(const double R[3][3], const double t[3]) {
  V3 C;
  for (int i = 0; i < 3; i++) C.x[i] = -(R[0][i] * t[0] + R[1][i] * t[1] + R[2][i] * t[2]);
  return C;
}

// The same pose for a camera that looks along -z (y up) instead of +z (y down): rows 1 and 2
// of R and t change sign, a half turn about the camera's x axis. Flipping twice gives the
// pose back.
void flip_camera_axes(const double R[3][3], const double t[3], double Rout[3][3],
                      double tout[3]) {
  for (int i = 0; i < 3; i++) {
    const double sign = i == 0 ? 1.0 : -1.0;
    for (int j = 0; j < 3; j++) Rout[i][j] = sign * R[i][j];
    tout[i] = sign * t[i];
  }
}

// The flipped pose as the 3x4 [R | t] that the refinements take, and back.
void flip_to_minus_z(const double R[3][3], const double t[3], double P[12]) {
  double Rf[3][3], tf[3];
  flip_camera_axes(R, t, Rf, tf);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) P[4 * i + j] = Rf[i][j];
    P[4 * i + 3] = tf[i];
  }
}

void flip_from_minus_z(const double P[12], double R[3][3], double t[3]) {
  double Rf[3][3], tf[3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) Rf[i][j] = P[4 * i + j];
    tf[i] = P[4 * i + 3];
  }
  flip_camera_axes(Rf, tf, R, t);
}

// Rotation of a camera at C that looks at `target` (+z forward, y down, world z up).
void look_at(const double C[3], const double target[3], double R[3][3]) {
  double f[3] = {target[0] - C[0], target[1] - C[1], target[2] - C[2]};
  const double up[3] = {0, 0, 1};
  double n = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& v : f) v /= n;
  double r[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2],
                 f[0] * up[1] - f[1] * up[0]};
  n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (double& v : r) v /= n;
  const double d[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2],
                       f[0] * r[1] - f[1] * r[0]};
  for (int j = 0; j < 3; j++) {
    R[0][j] = r[j];
    R[1][j] = d[j];
    R[2][j] = f[j];
  }
}

void translation_of(const double R[3][3], const double C[3], double t[3]) {
  mat_vec(R, C, t);
  for (int i = 0; i < 3; i++) t[i] = -t[i];
}

// Pixel of a camera that looks along +z: u = uc + f x / z, v = vc + f y / z.
void project(const double R[3][3], const double t[3], const double* X, double uv[2]) {
  const V3 c = to_camera(R, t, X);
  uv[0] = kUc + kF * c.x[0] / c.x[2];
  uv[1] = kVc + kF * c.x[1] / c.x[2];
}

// ---------------------------------------------------------------------------------------
// The scene: truth and noisy measurements.
struct Scene {
  std::vector<double> world;   // 3 per point
  std::vector<double> pixels;  // 2 per point, noisy
  double R[3][3], t[3], C[3];  // the pinhole camera: camera coordinates R X + t
  double K[3][3] = {{kF, 0, kUc}, {0, kF, kVc}, {0, 0, 1}};
};

Scene make_scene(Random& rng) {
  Scene s;
  s.C[0] = 1.5;
  s.C[1] = -5.6;
  s.C[2] = 1.2;
  const double target[3] = {0.1, 0.0, -0.1};
  look_at(s.C, target, s.R);
  translation_of(s.R, s.C, s.t);
  for (int i = 0; i < kPoints; i++) {
    double X[3] = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    double uv[2];
    project(s.R, s.t, X, uv);
    for (double v : X) s.world.push_back(v);
    s.pixels.push_back(uv[0] + kPixelNoise * rng.gauss());
    s.pixels.push_back(uv[1] + kPixelNoise * rng.gauss());
  }
  return s;
}

// A direction b along c, turned by about `sigma` radians at random (length kept arbitrary).
V3 noisy_direction(const V3& c, double sigma, Random& rng) {
  const double n = std::sqrt(c.x[0] * c.x[0] + c.x[1] * c.x[1] + c.x[2] * c.x[2]);
  V3 b;
  for (int i = 0; i < 3; i++) b.x[i] = c.x[i] / n + sigma * rng.gauss();
  return b;
}

// ---------------------------------------------------------------------------------------
// The table.
struct Row {
  const char* family;
  const char* method;
  const char* measure;  // what the error is, with its unit
  double error;
  double bound;
  double micros;  // time per call; negative: same call as the row above
};

std::vector<Row> rows;

void add(const char* family, const char* method, const char* measure, double error,
         double bound, double micros = -1) {
  rows.push_back({family, method, measure, error, bound, micros});
}

// Calls `call` repeatedly for about 20 ms (at least once) and returns microseconds per call.
double time_per_call_us(const std::function<void()>& call) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  int calls = 0;
  double elapsed = 0;
  do {
    call();
    calls++;
    elapsed = std::chrono::duration<double, std::micro>(clock::now() - start).count();
  } while (elapsed < 20000 && calls < 100000);
  return elapsed / calls;
}

// ---------------------------------------------------------------------------------------
// Resection: DLT, then the four refinements.

// Largest pixel distance, over the scene points, between projection P (u = P0.Xh / P2.Xh)
// and the true camera.
double max_pixel_difference(const Scene& s, const double* P) {
  double worst = 0;
  for (int i = 0; i < kPoints; i++) {
    const double* X = &s.world[3 * i];
    double h[3];
    for (int r = 0; r < 3; r++)
      h[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3];
    double uv[2];
    project(s.R, s.t, X, uv);
    worst = std::fmax(worst, std::hypot(h[0] / h[2] - uv[0], h[1] / h[2] - uv[1]));
  }
  return worst;
}

// The pose in a DLT projection: decompositeP gives K [R | t] up to signs and scale; make K's
// diagonal positive and R a rotation.
void pose_from_projection(const double P[12], double R[3][3], double t[3]) {
  double Pm[3][4], K[3][3];
  std::memcpy(Pm, P, sizeof(Pm));
  Zelkon::decompositeP(Pm, K, R, t);
  for (int i = 0; i < 3; i++) {
    const double sign = K[i][i] < 0 ? -1.0 : 1.0;
    for (int j = 0; j < 3; j++) R[i][j] *= sign;
    t[i] *= sign;
  }
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  if (det < 0) {  // P was found with a negative scale
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) R[i][j] = -R[i][j];
    for (int i = 0; i < 3; i++) t[i] = -t[i];
  }
}

void resection_rows(const Scene& s) {
  // DLT: separate coordinate arrays, which it centres in place (so each call gets copies).
  std::vector<double> u(kPoints), v(kPoints), X(kPoints), Y(kPoints), Z(kPoints);
  double P[12];
  auto dlt = [&] {
    for (int i = 0; i < kPoints; i++) {
      u[i] = s.pixels[2 * i];
      v[i] = s.pixels[2 * i + 1];
      X[i] = s.world[3 * i];
      Y[i] = s.world[3 * i + 1];
      Z[i] = s.world[3 * i + 2];
    }
    Zelkon::DLT(kPoints, u.data(), v.data(), X.data(), Y.data(), Z.data(), P);
  };
  const double dlt_us = time_per_call_us(dlt);
  add("DLT", "DLT, 50 points", "reprojection vs truth, px", max_pixel_difference(s, P), 1.0,
      dlt_us);

  double R[3][3], t[3];
  const double decompose_us = time_per_call_us([&] { pose_from_projection(P, R, t); });
  add("DLT", "decompositeP of the DLT P", "rotation, deg", rotation_error_deg(R, s.R), 0.5,
      decompose_us);
  add("DLT", "decompositeP of the DLT P", "centre, m", distance(centre_of(R, t).x, s.C), 0.15);

  // The pinhole refinements use a camera that looks along -z with no principal point:
  // image (f p0 / -p2, f p1 / -p2). Our +z, y-down pixels become (u - uc, vc - v), and a +z
  // pose becomes [F R | F t] with F = diag(1, -1, -1).
  std::vector<double> centred(2 * kPoints);
  for (int i = 0; i < kPoints; i++) {
    centred[2 * i] = s.pixels[2 * i] - kUc;
    centred[2 * i + 1] = kVc - s.pixels[2 * i + 1];
  }
  // The DLT P in that model: rows ((P0 - uc P2) / f, -(P1 - vc P2) / f, -P2), last entry 1.
  double P11[12];
  for (int j = 0; j < 4; j++) {
    P11[j] = (P[j] - kUc * P[8 + j]) / kF;
    P11[4 + j] = -(P[4 + j] - kVc * P[8 + j]) / kF;
    P11[8 + j] = -P[8 + j];
  }
  const double last = P11[11];
  for (double& e : P11) e /= last;
  double refined[12];
  const double p11_us = time_per_call_us([&] {
    Zelkon::find_projection_3x4_nonlinear(kPoints, s.world.data(), centred.data(), P11,
                                          refined, kF);
  });
  // Back to the +z pixel model to compare with the truth.
  double back[12];
  for (int j = 0; j < 4; j++) {
    back[8 + j] = -refined[8 + j];
    back[j] = kF * refined[j] + kUc * back[8 + j];
    back[4 + j] = -kF * refined[4 + j] + kVc * back[8 + j];
  }
  add("refinement", "find_projection_3x4_nonlinear", "reprojection vs truth, px",
      max_pixel_difference(s, back), 1.0, p11_us);

  double start[12];
  flip_to_minus_z(R, t, start);
  double pose[12];
  const double quat_us = time_per_call_us([&] {
    Zelkon::find_projection_3x4_nonlinear_quat(kPoints, s.world.data(), centred.data(), start,
                                               pose, kF);
  });
  double Rr[3][3], tr[3];
  flip_from_minus_z(pose, Rr, tr);
  add("refinement", "find_projection_3x4_nonlinear_quat", "rotation, deg",
      rotation_error_deg(Rr, s.R), 0.5, quat_us);
  add("refinement", "find_projection_3x4_nonlinear_quat", "centre, m",
      distance(centre_of(Rr, tr).x, s.C), 0.05);
}

// Panoramic refinements: a camera inside the scene, bearings all around it.
struct PanoScene {
  std::vector<double> world, bearings;  // 3 per point each
  double R[3][3], t[3], C[3];
};

PanoScene make_pano_scene(Random& rng, double sigma) {
  PanoScene s;
  Zelkon::EulerAngleOPK2Matrix(s.R, 0.05, -0.08, 0.7);  // z roughly up
  s.C[0] = 0.3;
  s.C[1] = -0.2;
  s.C[2] = -0.4;
  translation_of(s.R, s.C, s.t);
  for (int i = 0; i < kPoints; i++) {
    const double azimuth = rng.uniform(-kPi, kPi), elevation = rng.uniform(-1.0, 1.0);
    const double range = rng.uniform(3, 10);
    const double d[3] = {std::cos(elevation) * std::cos(azimuth),
                         std::cos(elevation) * std::sin(azimuth), std::sin(elevation)};
    double X[3];
    for (int k = 0; k < 3; k++) X[k] = s.C[k] + range * d[k];
    const V3 b = noisy_direction(to_camera(s.R, s.t, X), sigma, rng);
    const double length = rng.uniform(0.5, 2.0);  // bearings may have any length
    for (int k = 0; k < 3; k++) {
      s.world.push_back(X[k]);
      s.bearings.push_back(b.x[k] * length);
    }
  }
  return s;
}

void pano_refinement_rows(const PanoScene& s) {
  // Start 2 degrees and 10 cm away from the truth.
  double dR[3][3], R0[3][3], C0[3], t0[3];
  Zelkon::EulerAngleOPK2Matrix(dR, 0.02, -0.02, 0.02);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      R0[i][j] = dR[i][0] * s.R[0][j] + dR[i][1] * s.R[1][j] + dR[i][2] * s.R[2][j];
  for (int i = 0; i < 3; i++) C0[i] = s.C[i] + 0.06;
  translation_of(R0, C0, t0);
  double start[12];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) start[4 * i + j] = R0[i][j];
    start[4 * i + 3] = t0[i];
  }

  double pose[12];
  const double quat_us = time_per_call_us([&] {
    Zelkon::pano_find_projection_3x4_nonlinear_quat(kPoints, s.world.data(), s.bearings.data(),
                                                    start, pose);
  });
  double Rr[3][3], tr[3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) Rr[i][j] = pose[4 * i + j];
    tr[i] = pose[4 * i + 3];
  }
  add("refinement", "pano_find_projection_3x4_nonlinear_quat", "rotation, deg",
      rotation_error_deg(Rr, s.R), 0.2, quat_us);
  add("refinement", "pano_find_projection_3x4_nonlinear_quat", "centre, m",
      distance(centre_of(Rr, tr).x, s.C), 0.02);

  // The 11-parameter form from the same start, scaled by a positive factor to P[11] = 1.
  double P11[12];
  for (int k = 0; k < 12; k++) P11[k] = start[k] / std::fabs(start[11]);
  // (A start with P[11] < 0 cannot be brought to P[11] = 1 by a positive factor; this
  // scene's pose has t[2] > 0.)
  double refined[12];
  const double p11_us = time_per_call_us([&] {
    Zelkon::pano_find_projection_3x4_nonlinear(kPoints, s.world.data(), s.bearings.data(),
                                               P11, refined);
  });
  // Error: largest angle between the refined P's directions and the true ones.
  double worst = 0;
  for (int i = 0; i < kPoints; i++) {
    const double* X = &s.world[3 * i];
    double p[3];
    for (int r = 0; r < 3; r++)
      p[r] = refined[4 * r] * X[0] + refined[4 * r + 1] * X[1] + refined[4 * r + 2] * X[2] +
             refined[4 * r + 3];
    const V3 c = to_camera(s.R, s.t, X);
    const double cosine = (p[0] * c.x[0] + p[1] * c.x[1] + p[2] * c.x[2]) /
                          (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) *
                           std::sqrt(c.x[0] * c.x[0] + c.x[1] * c.x[1] + c.x[2] * c.x[2]));
    worst = std::fmax(worst, std::acos(std::fmin(1.0, cosine)) * 180 / kPi);
  }
  add("refinement", "pano_find_projection_3x4_nonlinear", "direction vs truth, deg", worst,
      0.2, p11_us);
}

// ---------------------------------------------------------------------------------------
// EPnP: the pinhole camera from its 50 noisy pixels, the panoramic camera from its bearings.
void epnp_rows(const Scene& s, const PanoScene& pano) {
  Zelkon::Epnp pnp;
  pnp.set_internal_parameters(kUc, kVc, kF, kF);
  for (int i = 0; i < kPoints; i++)
    pnp.add_correspondence(s.world[3 * i], s.world[3 * i + 1], s.world[3 * i + 2],
                           s.pixels[2 * i], s.pixels[2 * i + 1]);
  double R[3][3], t[3];
  const double us = time_per_call_us([&] { pnp.compute_pose(R, t); });
  add("EPnP", "Epnp, 50 points, 0.5 px", "rotation, deg", rotation_error_deg(R, s.R), 0.5, us);
  add("EPnP", "Epnp, 50 points, 0.5 px", "centre, m", distance(centre_of(R, t).x, s.C), 0.1);

  Zelkon::ZPanoEPnP pano_pnp;
  for (int i = 0; i < kPoints; i++)
    pano_pnp.add_correspondence(pano.world[3 * i], pano.world[3 * i + 1], pano.world[3 * i + 2],
                                pano.bearings[3 * i], pano.bearings[3 * i + 1],
                                pano.bearings[3 * i + 2]);
  const double pano_us = time_per_call_us([&] { pano_pnp.compute_pose(R, t); });
  add("EPnP", "ZPanoEPnP, 50 bearings all around", "rotation, deg", rotation_error_deg(R, pano.R),
      0.2, pano_us);
  add("EPnP", "ZPanoEPnP, 50 bearings all around", "centre, m",
      distance(centre_of(R, t).x, pano.C), 0.05);
}

// ---------------------------------------------------------------------------------------
// Robust pose, the recommended path: estimate_absolute_pose on the scene's pixels with 40%
// of them replaced by gross outliers. Pixels and intrinsics in, x = R X + t out, threshold
// in pixels; LO-RANSAC with a final refinement on the inliers, no conversion needed.
void robust_pose_rows(const Scene& s) {
  Random rng;  // its own generator, so the rows below draw what they always drew
  rng.state = 0x0b5e55edu;
  std::vector<double> pixels = s.pixels;
  std::vector<bool> outlier(kPoints, false);
  for (int i = 0; i < kPoints; i++) {
    if (i % 5 == 1 || i % 5 == 3) {  // 20 of 50: anywhere else in the image
      outlier[i] = true;
      pixels[2 * i] = rng.uniform(0, kWidth);
      pixels[2 * i + 1] = rng.uniform(0, kHeight);
    }
  }
  Zelkon::AbsolutePoseOptions options;
  options.max_error = 2.0;  // pixels
  Zelkon::AbsolutePoseResult r;
  const double us = time_per_call_us([&] {
    r = Zelkon::estimate_absolute_pose(kPoints, s.world.data(), pixels.data(), kF, kF, kUc,
                                       kVc, options);
  });
  const char* method = "estimate_absolute_pose, 40% outliers, 2 px";
  add("robust pose", method, "rotation, deg", r.success ? rotation_error_deg(r.pose.R, s.R) : NAN,
      0.2, us);
  add("robust pose", method, "centre, m",
      r.success ? distance(centre_of(r.pose.R, r.pose.t).x, s.C) : NAN, 0.05);
  int wrong = 0;
  for (int i = 0; i < kPoints; i++)
    if (!r.success || (r.inliers[i] != 0) == outlier[i]) wrong++;
  add("robust pose", method, "misclassified points", wrong, 5);
}

// ---------------------------------------------------------------------------------------
// Robust resection with the single-precision classes: RANSAC P3P on the scene's rays with
// 40% of them replaced by gross outliers, then a refinement in the -z convention. Rays are
// normalised image points (x, y, 1) of the +z camera. estimate_absolute_pose (above) does
// all of this in one call.
void ransac_rows(const Scene& s, Random& rng) {
  std::vector<double> rays(3 * kPoints);
  std::vector<bool> outlier(kPoints, false);
  for (int i = 0; i < kPoints; i++) {
    double u = s.pixels[2 * i], v = s.pixels[2 * i + 1];
    if (i % 5 == 1 || i % 5 == 3) {  // 20 of 50: anywhere else in the image
      outlier[i] = true;
      u = rng.uniform(0, kWidth);
      v = rng.uniform(0, kHeight);
    }
    rays[3 * i] = (u - kUc) / kF;
    rays[3 * i + 1] = (v - kVc) / kF;
    rays[3 * i + 2] = 1;
  }
  const double threshold = 2.0 / kF;  // 2 pixels, as an angle in radians
  Zelkon::ZP3PModel result;
  std::vector<bool> mask;
  bool ran = false;
  int inliers = 0;
  const double us = time_per_call_us([&] {
    Zelkon::ZRansacP3P ransac;
    ran = ransac.RunRansac(const_cast<double*>(s.world.data()), rays.data(), kPoints, &result,
                           threshold, 0.99, 1000, nullptr);
    inliers = ransac.bestInlierCount;
    mask = ransac.inlierMask;
  });
  double R[9], C[3], Rm[3][3];
  result.camera.GetR(R);
  result.camera.GetC(C);
  std::memcpy(Rm, R, sizeof(Rm));
  const bool found = ran && inliers > 3;
  // The pose of the best three-point sample carries that sample's noise.
  add("RANSAC P3P", "ZRansacP3P, 40% outliers, 2 px", "rotation, deg",
      found ? rotation_error_deg(Rm, s.R) : NAN, 1.0, us);
  add("RANSAC P3P", "ZRansacP3P, 40% outliers, 2 px", "centre, m",
      found ? distance(C, s.C) : NAN, 0.2);
  int wrong = 0;
  for (int i = 0; i < kPoints; i++)
    if (!found || mask[i] == outlier[i]) wrong++;
  add("RANSAC P3P", "ZRansacP3P, 40% outliers, 2 px", "misclassified points", wrong, 5);
  if (!found) return;

  // Then refine the pose on the inliers: R (X - C) becomes [F R | F t] with t = -R C for
  // the refinement's -z camera, F = diag(1, -1, -1); observations (u - uc, vc - v).
  std::vector<double> world, image;
  for (int i = 0; i < kPoints; i++) {
    if (!mask[i]) continue;
    world.insert(world.end(), &s.world[3 * i], &s.world[3 * i] + 3);
    image.push_back(s.pixels[2 * i] - kUc);
    image.push_back(kVc - s.pixels[2 * i + 1]);
  }
  double t[3], start[12], pose[12];
  translation_of(Rm, C, t);
  flip_to_minus_z(Rm, t, start);
  const int n = static_cast<int>(world.size() / 3);
  const double refine_us = time_per_call_us([&] {
    Zelkon::find_projection_3x4_nonlinear_quat(n, world.data(), image.data(), start, pose, kF);
  });
  double Rr[3][3], tr[3];
  flip_from_minus_z(pose, Rr, tr);
  add("RANSAC P3P", "then refined on the inliers (_quat)", "rotation, deg",
      rotation_error_deg(Rr, s.R), 0.2, refine_us);
  add("RANSAC P3P", "then refined on the inliers (_quat)", "centre, m",
      distance(centre_of(Rr, tr).x, s.C), 0.05);
}

// ---------------------------------------------------------------------------------------
// Triangulation: one point seen by two and by five views.
void triangulation_rows(Random& rng) {
  const double X[3] = {0.3, -0.2, 0.5};
  const int k = 5;
  // Pinhole views on an arc, looking at the origin.
  std::vector<double> K(9 * k), R(9 * k), t(3 * k), pixels(2 * k);
  for (int i = 0; i < k; i++) {
    const double angle = -0.6 + 0.3 * i;
    const double C[3] = {6 * std::sin(angle), -6 * std::cos(angle), 0.8};
    const double origin[3] = {0, 0, 0};
    double Ri[3][3], ti[3], uv[2];
    look_at(C, origin, Ri);
    translation_of(Ri, C, ti);
    const double Ki[9] = {kF, 0, kUc, 0, kF, kVc, 0, 0, 1};
    std::memcpy(&K[9 * i], Ki, sizeof(Ki));
    std::memcpy(&R[9 * i], Ri, sizeof(Ri));
    std::memcpy(&t[3 * i], ti, sizeof(ti));
    project(Ri, ti, X, uv);
    pixels[2 * i] = uv[0] + kPixelNoise * rng.gauss();
    pixels[2 * i + 1] = uv[1] + kPixelNoise * rng.gauss();
  }
  double result[3], error;
  // Views 0 and 4: the widest baseline.
  double us = time_per_call_us([&] {
    Zelkon::triangulate(&pixels[0], &pixels[8], result, &K[0], &R[0], &t[0], &K[36], &R[36],
                        &t[12], &error, false);
  });
  add("triangulation", "triangulate, 2 pinhole views", "point, m", distance(result, X), 0.01,
      us);
  us = time_per_call_us([&] {
    Zelkon::triangulate_n(k, pixels.data(), result, K.data(), R.data(), t.data(), &error,
                          false);
  });
  add("triangulation", "triangulate_n, 5 pinhole views", "point, m", distance(result, X), 0.01,
      us);

  // Panoramic views: z up, the point near their horizon.
  std::vector<double> Rp(9 * k), tp(3 * k), directions(3 * k);
  for (int i = 0; i < k; i++) {
    const double angle = 0.4 + 1.1 * i;
    const double C[3] = {4 * std::cos(angle), 4 * std::sin(angle), 0.2 * i};
    double Ri[3][3], ti[3];
    Zelkon::EulerAngleOPK2Matrix(Ri, 0.02 * i, -0.03, 0.5 * i);
    translation_of(Ri, C, ti);
    std::memcpy(&Rp[9 * i], Ri, sizeof(Ri));
    std::memcpy(&tp[3 * i], ti, sizeof(ti));
    const V3 b = noisy_direction(to_camera(Ri, ti, X), kPixelNoise / kF, rng);
    std::memcpy(&directions[3 * i], b.x, sizeof(b.x));
  }
  us = time_per_call_us([&] {
    Zelkon::triangulate(&directions[0], &directions[3], result, &Rp[0], &tp[0], &Rp[9], &tp[3],
                        &error);
  });
  add("triangulation", "triangulate, 2 direction views", "point, m", distance(result, X), 0.01,
      us);
  us = time_per_call_us([&] {
    Zelkon::triangulate_n(k, directions.data(), result, Rp.data(), tp.data(), &error);
  });
  add("triangulation", "triangulate_n, 5 direction views", "point, m", distance(result, X),
      0.01, us);
}

// ---------------------------------------------------------------------------------------
// Absolute orientation: the scene points and their image under a similarity, with noise.
void orientation_rows(const Scene& s, Random& rng) {
  const double scale = 2.5, T[3] = {1, -2, 3};
  double Rs[3][3];
  Zelkon::EulerAngleOPK2Matrix(Rs, 0.3, -0.5, 1.1);
  std::vector<Zelkon::Point3<float>> from, to;
  for (int i = 0; i < kPoints; i++) {
    const double* X = &s.world[3 * i];
    double Y[3];
    mat_vec(Rs, X, Y);
    for (int k = 0; k < 3; k++) Y[k] = scale * Y[k] + T[k] + 0.001 * rng.gauss();
    from.emplace_back(static_cast<float>(X[0]), static_cast<float>(X[1]),
                      static_cast<float>(X[2]));
    to.emplace_back(static_cast<float>(Y[0]), static_cast<float>(Y[1]),
                    static_cast<float>(Y[2]));
  }
  Zelkon::ZAbsOrien orient(true);
  const double us = time_per_call_us([&] {
    orient.DoAbsOrien(Zelkon::ZPointSet(from, false), Zelkon::ZPointSet(to, false));
  });
  add("orientation", "ZAbsOrien with scale, 50 pairs", "scale, relative",
      std::fabs(orient.scale - scale) / scale, 1e-3, us);
  add("orientation", "ZAbsOrien with scale, 50 pairs", "rotation, deg",
      rotation_error_deg(orient.rotation, Rs), 0.05);
  add("orientation", "ZAbsOrien with scale, 50 pairs", "translation, m",
      distance(orient.translation, T), 0.01);
}

// ---------------------------------------------------------------------------------------
// Rotation conversions: round trips.
double max_abs_diff(const double* a, const double* b, int n) {
  double m = 0;
  for (int i = 0; i < n; i++) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

void rotation_rows() {
  const double omega = 0.3, phi = -0.4, kappa = 1.2;
  double R[3][3], o[2], p[2], k[2];
  double us = time_per_call_us([&] {
    Zelkon::EulerAngleOPK2Matrix(R, omega, phi, kappa);
    Zelkon::Matrix2EulerAngleOPK(R, o, p, k);
  });
  double truth[3] = {omega, phi, kappa}, got[3] = {o[0], p[0], k[0]};
  add("rotation", "OPK -> matrix -> OPK", "angles, rad", max_abs_diff(truth, got, 3), 1e-12,
      us);

  us = time_per_call_us([&] {
    Zelkon::EulerAnglePOK2Matrix(R, phi, omega, kappa);
    Zelkon::Matrix2EulerAnglePOK(R, p, o, k);
  });
  double got_pok[3] = {o[0], p[0], k[0]};
  add("rotation", "POK -> matrix -> POK", "angles, rad", max_abs_diff(truth, got_pok, 3), 1e-12,
      us);

  double q[4], back[9];
  Zelkon::EulerAnglePOK2Matrix(R, 0.7, -1.1, 2.5);
  us = time_per_call_us([&] {
    Zelkon::Matrix2Quat(&R[0][0], q);
    Zelkon::Quat2Matrix(q, back);
  });
  add("rotation", "matrix -> quaternion -> matrix", "entries", max_abs_diff(&R[0][0], back, 9),
      1e-12, us);
}

// ---------------------------------------------------------------------------------------
// Camera conversions.
void camera_rows(const Scene& s) {
  // CamTran: rendering matrices for a camera that looks along -z (OpenGL). The scene's
  // camera looks along +z with y down, so rows 1 and 2 of R and t change sign first.
  double Rgl[3][3], tgl[3], mv[4][4], p[4][4];
  flip_camera_axes(s.R, s.t, Rgl, tgl);
  const double us = time_per_call_us(
      [&] { Zelkon::CamTran(Rgl, tgl, kF, kWidth, kHeight, mv, p); });
  // Rendered pixel: clip = p mv (X, 1); column (ndc_x + 1) / 2 * width, row from the top
  // (1 - ndc_y) / 2 * height. CamTran centres on (width / 2, height / 2) = (uc, vc).
  double worst = 0;
  for (int i = 0; i < kPoints; i++) {
    const double* X = &s.world[3 * i];
    const double h[4] = {X[0], X[1], X[2], 1};
    double eye[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) eye[r] += mv[r][c] * h[c];
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) clip[r] += p[r][c] * eye[c];
    const double col = (clip[0] / clip[3] + 1) / 2 * kWidth;
    const double row = (1 - clip[1] / clip[3]) / 2 * kHeight;
    double uv[2];
    project(s.R, s.t, X, uv);
    worst = std::fmax(worst, std::hypot(col - uv[0], row - uv[1]));
  }
  add("camera", "CamTran: rendered vs projected", "pixel, px", worst, 1e-6, us);

  // addTrans2CamT: move the world by X' = s R2 X + t2; the moved pose sees the moved
  // points where the old pose saw the old ones.
  const double scale = 0.5, t2[3] = {10, -4, 2};
  double R2[3][3], Rn[3][3], tn[3];
  Zelkon::EulerAngleOPK2Matrix(R2, 0.2, 0.1, -0.6);
  const double us_move = time_per_call_us(
      [&] { Zelkon::addTrans2CamT(s.R, s.t, scale, R2, t2, Rn, tn); });
  worst = 0;
  for (int i = 0; i < kPoints; i++) {
    const double* X = &s.world[3 * i];
    double Xm[3], a[2], b[2];
    mat_vec(R2, X, Xm);
    for (int k = 0; k < 3; k++) Xm[k] = scale * Xm[k] + t2[k];
    project(s.R, s.t, X, a);
    project(Rn, tn, Xm, b);
    worst = std::fmax(worst, std::hypot(a[0] - b[0], a[1] - b[1]));
  }
  add("camera", "addTrans2CamT: moved world, same image", "pixel, px", worst, 1e-8, us_move);

  // compositeP then decompositeP: the factors come back (signs made positive).
  double P[3][4], K[3][3], R[3][3], t[3];
  const double us_p = time_per_call_us([&] {
    Zelkon::compositeP(P, s.K, s.R, s.t);
    Zelkon::decompositeP(P, K, R, t);
  });
  for (int i = 0; i < 3; i++) {
    if (K[i][i] >= 0) continue;
    for (int j = 0; j < 3; j++) {
      K[j][i] = -K[j][i];
      R[i][j] = -R[i][j];
    }
    t[i] = -t[i];
  }
  const double err = std::fmax(std::fmax(max_abs_diff(&K[0][0], &s.K[0][0], 9) / kF,
                                         max_abs_diff(&R[0][0], &s.R[0][0], 9)),
                               max_abs_diff(t, s.t, 3));
  add("camera", "compositeP -> decompositeP", "K/f, R, t entries", err, 1e-9, us_p);
}

}  // namespace

int main() {
  Random rng;
  const Scene scene = make_scene(rng);
  const PanoScene pano = make_pano_scene(rng, kPixelNoise / kF);

  epnp_rows(scene, pano);
  resection_rows(scene);
  pano_refinement_rows(pano);
  robust_pose_rows(scene);
  ransac_rows(scene, rng);
  triangulation_rows(rng);
  orientation_rows(scene, rng);
  rotation_rows();
  camera_rows(scene);

  std::printf("%-13s %-42s %-26s %10s %9s %11s\n", "family", "method", "error against truth",
              "error", "bound", "us/call");
  bool ok = true;
  for (const Row& r : rows) {
    const bool pass = r.error <= r.bound;  // a NaN error fails
    ok = ok && pass;
    char time[32] = "";
    if (r.micros >= 0) std::snprintf(time, sizeof(time), "%11.2f", r.micros);
    std::printf("%-13s %-42s %-26s %10.3g %9.3g %11s%s\n", r.family, r.method, r.measure,
                r.error, r.bound, time, pass ? "" : "  ABOVE BOUND");
  }
  std::printf("\n%s (50 points, pinhole 640x480 f=800, %.1f px image noise, fixed seed)\n",
              ok ? "all errors within their bounds" : "SOME ERRORS ABOVE THEIR BOUNDS", kPixelNoise);
  return ok ? 0 : 1;
}
