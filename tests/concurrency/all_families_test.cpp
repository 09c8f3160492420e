// Every exported family called from eight threads at once, each thread on objects and
// arrays of its own: every result must equal the single-threaded result bit for bit.
// Run under ThreadSanitizer this also shows that no call touches state shared between
// threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bundle_scene.h"
#include "resection/refinement_scene.h"
#include "support/scene.h"
#include "zelkon/zelkon.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the raw bytes of n doubles.
void put(Bytes& out, const double* v, std::size_t n) {
  // Copying the object representation keeps what == would blur: 0.0 and -0.0 come out different,
  // while two NaNs with the same bits come out equal. Outputs that contain NaN can therefore still
  // be compared.
  const auto* p = reinterpret_cast<const unsigned char*>(v);
  out.insert(out.end(), p, p + n * sizeof(double));
}
// Also takes the int, bool and other scalar return values, which convert to double first, so each
// adds eight bytes; a count of 4 is stored as the bytes of 4.0.
void put(Bytes& out, double v) { put(out, &v, 1); }

// One entry of the table the test runs. The threads call run on the same Family objects, which
// works because each holds a plain function with no captured state; a lambda capturing something
// mutable would break that. The name serves only to label failures.
struct Family {
  std::string name;
  std::function<Bytes()> run;  // builds its own inputs and objects, returns every output
};

// Converts angles to a matrix and back, and to a quaternion and back, in both angle orders. As in
// all the functions below, whatever is put into out must have been written first, since an
// uninitialised slot would make the bytes differ from run to run.
Bytes rotations() {
  Bytes out;
  for (int i = 0; i < 20; i++) {
    // Over i = 0 to 19, a runs from -2.9 to 2.8, b from -0.7 to 0.63 and c from 1.1 to -1.37, so a
    // stays just inside plus or minus pi and b well inside plus or minus pi / 2.
    const double a = 0.3 * i - 2.9, b = 0.07 * i - 0.7, c = 1.1 - 0.13 * i;
    double R[3][3], q[4], Rq[9], o[2], p[2], k[2];
    Zelkon::EulerAngleOPK2Matrix(R, a, b, c);
    Zelkon::Matrix2EulerAngleOPK(R, o, p, k);
    // Both entries of each two-element angle array are recorded, so the extraction has to fill
    // both of them for every matrix used here.
    put(out, &R[0][0], 9), put(out, o, 2), put(out, p, 2), put(out, k, 2);
    Zelkon::Matrix2Quat(&R[0][0], q);
    Zelkon::Quat2Matrix(q, Rq);
    put(out, q, 4), put(out, Rq, 9);
    // R, o, p and k are reused from here on, which is why the results of the first angle order had
    // to be recorded before this call.
    Zelkon::EulerAnglePOK2Matrix(R, b, a, c);
    Zelkon::Matrix2EulerAnglePOK(R, p, o, k);
    put(out, &R[0][0], 9), put(out, o, 2), put(out, p, 2), put(out, k, 2);
  }
  return out;
}

// Chains the pose and projection helpers on ten slightly different cameras. Each output array is
// recorded before a later call overwrites it.
Bytes camera_transforms() {
  Bytes out;
  for (int i = 0; i < 10; i++) {
    double R[3][3], R2[3][3], mv[4][4], p[4][4], Ro[3][3], to[3], P[3][4];
    Zelkon::EulerAngleOPK2Matrix(R, 0.1 * i, -0.2, 0.3 + 0.05 * i);
    Zelkon::EulerAngleOPK2Matrix(R2, -0.4, 0.02 * i, 0.1);
    const double t[3] = {1.0 + i, -2.0, 3.0}, t2[3] = {0.5, 0.25 * i, -1.0};
    const double K[3][3] = {{800.0 + i, 0.5, 320}, {0, 790, 240}, {0, 0, 1}};
    Zelkon::CamTran(R, t, 500 + i, 640, 480, mv, p);
    put(out, &mv[0][0], 16), put(out, &p[0][0], 16);
    // The same call with its two trailing arguments given; it writes over mv and p, so the results
    // of the shorter form are saved just above.
    Zelkon::CamTran(R, t, 500 + i, 640, 480, mv, p, 10.0 - i, 5.0);
    put(out, &mv[0][0], 16), put(out, &p[0][0], 16);
    Zelkon::addTrans2CamT(R, t, 1.5, R2, t2, Ro, to);
    put(out, &Ro[0][0], 9), put(out, to, 3);
    Zelkon::compositeP(P, K, R, t);
    // Works on the P that compositeP has just built, so a difference in composing would also show
    // in Kd, Rd and td.
    double Kd[3][3], Rd[3][3], td[3];
    Zelkon::decompositeP(P, Kd, Rd, td);
    put(out, &P[0][0], 12), put(out, &Kd[0][0], 9), put(out, &Rd[0][0], 9), put(out, td, 3);
  }
  return out;
}

// Sends one camera through the constructor, the copy constructor and assignment, and records only
// the last object, so the bytes depend on all three steps.
Bytes cameras() {
  Bytes out;
  double K[9] = {-700, 0, 3, 0, -700, -2, 0, 0, 1}, R[9], C[3] = {1, 2, 3};
  // The cast lets the nine consecutive doubles be filled as three rows of three, so R ends up row
  // by row, the layout in which K is written above.
  Zelkon::EulerAngleOPK2Matrix(reinterpret_cast<double(*)[3]>(R), 0.2, -0.1, 0.4);
  Zelkon::ZCVCamera camera(K, R, C, Zelkon::Point2<float>(320, 240), 0);
  Zelkon::ZCVCamera copy(camera);
  // Built with other values than copy holds, so that the assignment has something to replace.
  Zelkon::ZCVCamera assigned(Zelkon::Point2<float>(0, 0), 2);
  assigned = copy;
  double r[9], c[3];
  assigned.GetR(r);
  assigned.GetC(c);
  put(out, r, 9), put(out, c, 3), put(out, &assigned.P[0][0], 12);
  return out;
}

// Namespace-scope data that dlt and refinements read from all threads at once; it must stay const,
// because a write here would be shared state.
const double kAxis[3] = {0.3, -1.0, 0.4};

// Runs the linear solve on 6, 13 and 50 points. Six is the smallest count that determines a 3x4
// projection: it has 11 degrees of freedom and each point gives two equations.
Bytes dlt() {
  Bytes out;
  for (int n : {6, 13, 50}) {
    const zelkon_test::Scene s = zelkon_test::make_scene(n, kAxis, 0.6, 7 + n);
    // The scene stores pixels as u, v pairs and points as x, y, z triples, while DLT takes one
    // array per coordinate, so they are split here.
    std::vector<double> u, v, X, Y, Z;
    for (int i = 0; i < n; i++) {
      u.push_back(s.image[2 * i]), v.push_back(s.image[2 * i + 1]);
      X.push_back(s.world[3 * i]), Y.push_back(s.world[3 * i + 1]), Z.push_back(s.world[3 * i + 2]);
    }
    double P[12];
    Zelkon::DLT(n, u.data(), v.data(), X.data(), Y.data(), Z.data(), P);
    // u and Z are recorded after the call as well, so the comparison also covers what the call
    // leaves in these two input arrays.
    put(out, P, 12), put(out, u.data(), n), put(out, Z.data(), n);
  }
  return out;
}

// Starts a little away from the true pose so that the searches do real work.
Bytes refinements() {
  // Two scenes feed four searches: s supplies pixels to the plain versions and a supplies bearings
  // to the pano versions.
  Bytes out;
  const zelkon_test::Scene s = zelkon_test::make_scene(30, kAxis, 0.6, 11);
  const zelkon_test::Scene a = zelkon_test::make_scene(30, kAxis, 0.6, 12, true);
  double P0[12], A0[12], P[12];
  // Moves every entry of the matrix by at most 0.01, with fixed sines instead of random numbers so
  // that each run starts from the same bits.
  for (int i = 0; i < 12; i++) P0[i] = s.P[i] + 0.01 * std::sin(i + 1.0);
  for (int i = 0; i < 12; i++) A0[i] = a.P[i] + 0.01 * std::cos(i + 1.0);
  double R0[12], RA[12];
  for (int i = 0; i < 12; i++) R0[i] = s.P[i], RA[i] = a.P[i];
  // The quaternion versions start from the scene's matrix with a single entry moved by 0.05. Read
  // as rows of four, indices 3 and 7 lie in the last column, so the left 3x3 block is left as the
  // scene made it.
  R0[3] += 0.05, RA[7] -= 0.05;
  const int n = s.n;
  // The return value goes in first, then P. P is shared by all four searches and must be recorded
  // before the next one overwrites it.
  put(out, Zelkon::find_projection_3x4_nonlinear(n, s.world.data(), s.image.data(), P0, P, s.f));
  put(out, P, 12);
  put(out, Zelkon::pano_find_projection_3x4_nonlinear(n, a.world.data(), a.bearings.data(), A0, P));
  put(out, P, 12);
  put(out, Zelkon::find_projection_3x4_nonlinear_quat(n, s.world.data(), s.image.data(), R0, P,
                                                      s.f));
  put(out, P, 12);
  put(out,
      Zelkon::pano_find_projection_3x4_nonlinear_quat(n, a.world.data(), a.bearings.data(), RA, P));
  put(out, P, 12);
  return out;
}

// Rays and points of a known pose; both solvers and all three pose operations.
Bytes three_point_solvers() {
  using Pt = Zelkon::Point3<float>;
  Bytes out;
  for (int k = 0; k < 10; k++) {
    double R[3][3];
    Zelkon::EulerAngleOPK2Matrix(R, 0.1 * k, -0.3, 0.2);
    const double C[3] = {0.5, -1.0 + 0.1 * k, -6.0};
    const std::vector<Pt> points = {Pt(1, 0.5f, 0.2f), Pt(-0.7f, 1.1f, -0.3f),
                                    Pt(0.2f, -0.9f, 0.6f + 0.05f * k)};
    std::vector<Pt> rays;
    for (const Pt& X : points) {
      // The ray is R * (X - C), the point in camera coordinates. It is not scaled to unit length,
      // and is rounded to float only when stored.
      const double d[3] = {X.x() - C[0], X.y() - C[1], X.z() - C[2]};
      double r[3];
      for (int i = 0; i < 3; i++) r[i] = R[i][0] * d[0] + R[i][1] * d[1] + R[i][2] * d[2];
      rays.emplace_back(float(r[0]), float(r[1]), float(r[2]));
    }
    Zelkon::ZGrunertSolver grunert(rays, points, 1e-5);
    Zelkon::ZFischlerSolver fischler(rays, points, 1e-5);
    // Going through the base class pointer puts both solvers through the same loop. Solve must
    // come first, since it gives the number of solutions that the pose calls below index.
    for (Zelkon::ZP3PSolver* solver : {static_cast<Zelkon::ZP3PSolver*>(&grunert),
                                       static_cast<Zelkon::ZP3PSolver*>(&fischler)}) {
      const int count = solver->Solve();
      put(out, count);
      for (int i = 0; i < count; i++) {
        // Rf and cf start at zero, so their recorded bytes are defined whatever GetRCFischler
        // writes; the other arrays have no such start and rely on their calls to fill them.
        double q[4], c[3], Rh[9], Rr[3][3], cr[3], Rf[3][3] = {}, cf[3] = {};
        put(out, solver->solutions[i].data(), 3);
        put(out, solver->GetPHQCHorn(i, q, c, Rh));
        put(out, q, 4), put(out, c, 3), put(out, Rh, 9);
        put(out, solver->GetPHRCHorn(i, Rr, cr));
        put(out, &Rr[0][0], 9), put(out, cr, 3);
        put(out, solver->GetRCFischler(i, Rf, cf));
        put(out, &Rf[0][0], 9), put(out, cf, 3);
      }
    }
  }
  return out;
}

// Triangulates ten points through the two-view and the n-view calls, each once from pixels with K
// and once from directions without it. All cameras sit in flat arrays: nine values each for K and
// R, three for t.
Bytes triangulations() {
  Bytes out;
  const int k = 4;
  std::vector<double> K, R, t;
  for (int i = 0; i < k; i++) {
    double Ri[3][3];
    Zelkon::EulerAngleOPK2Matrix(Ri, 0.05 * i, 0.3 * i - 0.45, 0.02);
    const double Ki[9] = {800.0 + 10 * i, 0, 320, 0, 800.0 + 10 * i, 240, 0, 0, 1};
    // The centres lie on an arc of radius 6 about the world origin at angles -0.45, -0.15, 0.15
    // and 0.45, the same angle that went into the rotation, with a small rise in y.
    const double C[3] = {6 * std::sin(0.3 * i - 0.45), 0.1 * i, -6 * std::cos(0.3 * i - 0.45)};
    for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) R.push_back(Ri[r][c]);
      // Stores t = -R * C, so that R * X + t below equals R * (X - C).
      t.push_back(-(Ri[r][0] * C[0] + Ri[r][1] * C[1] + Ri[r][2] * C[2]));
    }
    K.insert(K.end(), Ki, Ki + 9);
  }
  for (int p = 0; p < 10; p++) {
    const double X[3] = {0.5 * std::sin(p), 0.4 * std::cos(p), 0.3 * std::sin(2.0 * p)};
    std::vector<double> uv, dir;
    for (int i = 0; i < k; i++) {
      double c[3];
      for (int r = 0; r < 3; r++)
        c[r] = R[9 * i + 3 * r] * X[0] + R[9 * i + 3 * r + 1] * X[1] + R[9 * i + 3 * r + 2] * X[2] +
               t[3 * i + r];
      // Disturbed a little so that the refinements move.
      const double e = 1 + 1e-3 * std::sin(p + i);
      // e differs from 1 by at most 1e-3 and scales only the offset from the principal point: a
      // pixel 100 px to the side moves by at most 0.1 px. The v coordinate stays exact.
      uv.push_back(K[9 * i] * c[0] / c[2] * e + K[9 * i + 2]);
      uv.push_back(K[9 * i + 4] * c[1] / c[2] + K[9 * i + 5]);
      for (double v : c) dir.push_back(v * e);
    }
    double result[3], error;
    // The two-view call gets views 0 and 1 by address: the second view starts at uv[2], K[9], R[9]
    // and t[3]. Changing the order in which the arrays are filled would break these offsets.
    Zelkon::triangulate(&uv[0], &uv[2], result, &K[0], &R[0], &t[0], &K[9], &R[9], &t[3], &error,
                        false);
    put(out, result, 3), put(out, error);
    Zelkon::triangulate(&dir[0], &dir[3], result, &R[0], &t[0], &R[9], &t[3], &error);
    put(out, result, 3), put(out, error);
    // The same tracks again with all four views; result and error are reused, so each pair is
    // recorded straight after its call.
    Zelkon::triangulate_n(k, uv.data(), result, K.data(), R.data(), t.data(), &error, false);
    put(out, result, 3), put(out, error);
    Zelkon::triangulate_n(k, dir.data(), result, R.data(), t.data(), &error);
    put(out, result, 3), put(out, error);
  }
  return out;
}

// The batch calls on three worker threads of their own (so that, under ThreadSanitizer, the
// workers of eight batches run at once), through K, directions and distorting camera models;
// a few tracks spoilt so that some points are NaN.
Bytes triangulation_batches() {
  Bytes out;
  const int k = 3;
  std::vector<double> K, R, t;
  std::vector<Zelkon::CameraModel> cameras;
  for (int i = 0; i < k; i++) {
    double Ri[3][3];
    Zelkon::EulerAngleOPK2Matrix(Ri, 0.05 * i, 0.3 * i - 0.3, -0.02 * i);
    const double f = 700.0 + 20 * i;
    const double Ki[9] = {f, 0, 320, 0, f, 240, 0, 0, 1};
    const double C[3] = {6 * std::sin(0.3 * i - 0.3), 0.1 * i, -6 * std::cos(0.3 * i - 0.3)};
    for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) R.push_back(Ri[r][c]);
      t.push_back(-(Ri[r][0] * C[0] + Ri[r][1] * C[1] + Ri[r][2] * C[2]));
    }
    K.insert(K.end(), Ki, Ki + 9);
    // The models use the same focal length and centre as Ki, so the two pixel sets differ by lens
    // distortion alone. The middle camera is a fisheye and the outer two are not, which mixes
    // models within each track.
    cameras.push_back(i == 1 ? Zelkon::CameraModel::opencv_fisheye(f, f, 320, 240, 0.03, -0.004,
                                                                   0.0005, -0.00003)
                             : Zelkon::CameraModel::opencv(f, f, 320, 240, -0.3, 0.1, 0.001,
                                                           -0.001, 0));
  }
  const std::size_t n = 300;  // five blocks of 64 tracks
  std::vector<double> uv, model_uv, dir;
  for (std::size_t p = 0; p < n; p++) {
    const double X[3] = {std::sin(0.37 * p), 0.8 * std::cos(0.53 * p), 0.6 * std::sin(0.71 * p)};
    for (int i = 0; i < k; i++) {
      double c[3], m[2];
      for (int r = 0; r < 3; r++)
        c[r] = R[9 * i + 3 * r] * X[0] + R[9 * i + 3 * r + 1] * X[1] + R[9 * i + 3 * r + 2] * X[2] +
               t[3 * i + r];
      const double e = 1 + 1e-3 * std::sin(0.1 * p + i);
      uv.push_back(K[9 * i] * c[0] / c[2] * e + K[9 * i + 2]);
      uv.push_back(K[9 * i + 4] * c[1] / c[2] + K[9 * i + 5]);
      cameras[i].project(c, m);
      model_uv.push_back(m[0] * e), model_uv.push_back(m[1]);
      for (double v : c) dir.push_back(v * e);
    }
  }
  // With k = 3, index 102 is u of view 0 in track 17, and index 243 is v of view 1 in track 40.
  // This has to follow the loop, once the arrays have their full size.
  uv[2 * k * 17] = model_uv[2 * k * 40 + 3] = NAN;
  // Index 45 is where view 0 of track 5 begins, so that track gets a zero vector, which has no
  // direction.
  dir[3 * k * 5] = dir[3 * k * 5 + 1] = dir[3 * k * 5 + 2] = 0;
  Zelkon::TriangulationBatchOptions options;
  options.threads = 3;
  std::vector<double> points(3 * n), errors(n);
  // The batch call is the argument of record, so it has filled points and errors before the lambda
  // copies them; the next batch reuses both buffers. These expectations also run on the test's
  // eight threads, where a failure is noted without ending the run.
  const auto record = [&](const Zelkon::TriangulationBatchResult& r) {
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.threads, 3);
    put(out, static_cast<double>(r.finite));
    put(out, points.data(), points.size()), put(out, errors.data(), errors.size());
  };
  record(Zelkon::triangulate_batch(n, k, uv.data(), K.data(), R.data(), t.data(), points.data(),
                                   errors.data(), options));
  record(Zelkon::triangulate_batch_directions(n, k, dir.data(), R.data(), t.data(),
                                              points.data(), errors.data(), options));
  // The overload that takes camera models in place of K, hence fed with the distorted pixels.
  record(Zelkon::triangulate_batch(n, k, model_uv.data(), cameras.data(), R.data(), t.data(),
                                   points.data(), errors.data(), options));
  return out;
}

// Fits one point set to a scaled, rotated and shifted copy of itself. The target is y = 2.5 * R *
// x + (1, 2, 3) plus a disturbance of at most 1e-3 per coordinate.
Bytes absolute_orientation() {
  using Pt = Zelkon::Point3<float>;
  Bytes out;
  std::vector<Pt> from, to;
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.4, -0.2, 1.1);
  for (int i = 0; i < 25; i++) {
    const double x[3] = {std::sin(1.3 * i), std::cos(0.7 * i), 0.1 * i};
    from.emplace_back(float(x[0]), float(x[1]), float(x[2]));
    double y[3];
    for (int r = 0; r < 3; r++)
      y[r] = 2.5 * (R[r][0] * x[0] + R[r][1] * x[1] + R[r][2] * x[2]) + (r + 1) +
             1e-3 * std::sin(3.0 * i + r);
    to.emplace_back(float(y[0]), float(y[1]), float(y[2]));
  }
  // One set is filled by its constructor and the other by AddPionts, so both ways of loading
  // points run. The centred flag of the second is set after loading and before the fit.
  Zelkon::ZPointSet first(from, false), second(true);
  second.AddPionts(to);
  second.centred = false;
  Zelkon::ZAbsOrien orient;
  put(out, orient.DoAbsOrien(first, second));
  // The fit leaves its results in the members of orient, so they can be read only after
  // DoAbsOrien.
  put(out, orient.scale), put(out, &orient.rotation[0][0], 9), put(out, orient.translation, 3);
  put(out, orient.quaternion, 4), put(out, orient.rms);
  std::ostringstream text;
  orient.Dump(text);
  const std::string s = text.str();
  // Adds the characters of the printed report, so the text formatting is compared as well as the
  // numbers.
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// Correspondences of a known pose, observed a little off, through both estimators; the
// second set is planar.
Bytes epnp() {
  Bytes out;
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.2, -0.1, 0.3);
  const double t[3] = {0.1, -0.2, 6.0};
  for (bool planar : {false, true}) {
    // New estimators for each pass, so that the correspondences of the first set do not carry over
    // into the planar one.
    Zelkon::Epnp pinhole;
    Zelkon::ZPanoEPnP panoramic;
    pinhole.set_internal_parameters(320, 240, 800, 790);
    for (int i = 0; i < 40; i++) {
      const double X[3] = {std::sin(1.3 * i), std::cos(0.7 * i),
                           planar ? 0.0 : 0.3 * std::sin(2.1 * i)};
      // No X is longer than about 1.45 and t[2] is 6, so the depth c[2] stays above 4.5 and the
      // divisions below are well defined.
      double c[3];
      for (int r = 0; r < 3; r++) c[r] = R[r][0] * X[0] + R[r][1] * X[1] + R[r][2] * X[2] + t[r];
      // The same e is a thousandth of a pixel for the pinhole estimator but a thousandth of a
      // world unit on the ray given to the panoramic one.
      const double e = 1e-3 * std::sin(5.0 * i);
      pinhole.add_correspondence(X[0], X[1], X[2], 320 + 800 * c[0] / c[2] + e,
                                 240 + 790 * c[1] / c[2] - e);
      panoramic.add_correspondence(X[0], X[1], X[2], c[0] + e, c[1], c[2] - e);
    }
    double Rp[3][3], tp[3], angles[3], centre[3];
    put(out, pinhole.compute_pose(Rp, tp));
    put(out, &Rp[0][0], 9), put(out, tp, 3);
    // The angles and centre overload, picked by argument type, runs on the same estimator and
    // correspondences as the matrix overload above.
    put(out, pinhole.compute_pose(angles, centre));
    put(out, angles, 3), put(out, centre, 3);
    put(out, panoramic.compute_pose(Rp, tp));
    put(out, &Rp[0][0], 9), put(out, tp, 3);
  }
  return out;
}

// Object points seen from a known camera, every fourth ray turned far off.
Bytes robust_resection() {
  Bytes out;
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.3, -0.2, 1.1);
  const double C[3] = {0.4, -1.2, 0.7};
  std::vector<double> points, rays;
  for (int k = 0; k < 60; k++) {
    // Depths run from 3 up to just below 8. The point is built in camera coordinates and taken to
    // the world by R transposed plus C, so c itself is its exact ray.
    const double z = 3 + std::fmod(0.37 * k, 5.0);
    const double c[3] = {std::sin(1.7 * k) * z, std::cos(2.3 * k) * z, z};
    for (int i = 0; i < 3; i++)
      points.push_back(R[0][i] * c[0] + R[1][i] * c[1] + R[2][i] * c[2] + C[i]);
    // Holds for k = 3, 7, ..., 59, which is 15 of the 60 rays and leaves the 45 inliers expected
    // below.
    const bool outlier = k % 4 == 3;
    rays.push_back(outlier ? -c[1] + 2 : c[0]);
    rays.push_back(outlier ? c[2] : c[1]);
    rays.push_back(outlier ? c[0] - 1 : c[2]);
  }
  Zelkon::ZRansacP3P ransac;
  Zelkon::ZP3PModel model;
  put(out, ransac.RunRansac(points.data(), rays.data(), 60, &model, 0.01, 0.99, 500, nullptr));
  put(out, ransac.bestInlierCount);
  EXPECT_EQ(ransac.bestInlierCount, 45);  // the run does find the pose
  // Stores one byte, 0 or 1, per ray, so the choice of inliers is compared ray by ray and not just
  // by its count.
  for (bool b : ransac.inlierMask) out.push_back(b);
  double r[9], c[3];
  model.camera.GetR(r);
  model.camera.GetC(c);
  put(out, r, 9), put(out, c, 3), put(out, model.quaternion, 4);
  return out;
}

// Two views of 80 points (the first 40 on a plane, every fifth match wrong): every two-view
// estimator and the five-point solver.
Bytes two_view() {
  Bytes out;
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.05, -0.08, 0.1);
  const double t[3] = {-0.6, 0.05, 0.02};
  std::vector<double> p1, p2, b1, b2;
  for (int k = 0; k < 80; k++) {
    const double a = std::sin(1.3 * k), b = std::cos(0.7 * k);
    const double z = k < 40 ? 6.0 + 0.5 * a : 4 + std::fmod(0.37 * k, 4.0);
    const double X[3] = {a * z * 0.35, b * z * 0.25, z};
    double x[3];
    for (int i = 0; i < 3; i++) x[i] = R[i][0] * X[0] + R[i][1] * X[1] + R[i][2] * X[2] + t[i];
    // At depth 6 the 0.3 shift moves the match by 800 * 0.3 / 6 = 40 px, far beyond the pixel
    // thresholds used below.
    if (k % 5 == 4) x[0] += 0.3, x[1] -= 0.2;
    p1.push_back(800 * X[0] / X[2] + 320), p1.push_back(800 * X[1] / X[2] + 240);
    p2.push_back(800 * x[0] / x[2] + 320), p2.push_back(800 * x[1] / x[2] + 240);
    // The bearings are the points in each camera's coordinates, not scaled to unit length. The
    // second set is taken after the shift, so it contains the same wrong matches as p2.
    b1.insert(b1.end(), X, X + 3), b2.insert(b2.end(), x, x + 3);
  }
  const Zelkon::CameraModel camera = Zelkon::CameraModel::pinhole(800, 800, 320, 240);
  Zelkon::TwoViewOptions o;
  o.max_error = 0.5;
  const Zelkon::RelativePoseResult r =
      Zelkon::estimate_relative_pose(80, p1.data(), p2.data(), camera, camera, o);
  EXPECT_TRUE(r.success);  // the run does find the pose
  put(out, &r.pose.R[0][0], 9), put(out, r.pose.t, 3), put(out, r.rms);
  out.insert(out.end(), r.inliers.begin(), r.inliers.end());
  // Half a pixel divided by the focal length of 800, or 0.000625, because bearings carry no pixel
  // scale. The options object is reused, so the limit must be set again before the pixel
  // estimators that follow.
  o.max_error = 0.5 / 800;
  const Zelkon::RelativePoseResult rb =
      Zelkon::estimate_relative_pose_bearings(80, b1.data(), b2.data(), o);
  put(out, &rb.pose.R[0][0], 9), put(out, rb.pose.t, 3);
  o.max_error = 1.0;
  // Uses just the first 40 matches, while the fundamental matrix below is given all 80.
  const Zelkon::HomographyResult h = Zelkon::estimate_homography(40, p1.data(), p2.data(), o);
  put(out, &h.H[0][0], 9);
  out.insert(out.end(), h.inliers.begin(), h.inliers.end());
  const Zelkon::FundamentalResult f = Zelkon::estimate_fundamental(80, p1.data(), p2.data(), o);
  put(out, &f.F[0][0], 9);
  // Room for four motions, the most a homography decomposition yields; only the first count
  // entries are read.
  Zelkon::HomographyMotion motions[4];
  const int count = Zelkon::decompose_homography(h.H, camera, camera, motions);
  for (int i = 0; i < count; i++)
    put(out, &motions[i].pose.R[0][0], 9), put(out, motions[i].normal, 3);
  double q1[5][3], q2[5][3];
  for (int k = 0; k < 5; k++)
    for (int i = 0; i < 3; i++) {
      // Takes matches 40, 47, 54, 61 and 68, all from the second half, whose depths vary more.
      q1[k][i] = b1[3 * (40 + 7 * k) + i];
      q2[k][i] = b2[3 * (40 + 7 * k) + i];
    }
  // The five-point problem has at most ten solutions, so ten poses are enough.
  Zelkon::CameraPose poses[10];
  const int n = Zelkon::relative_pose_5pt(q1, q2, poses);
  for (int i = 0; i < n; i++) put(out, &poses[i].R[0][0], 9), put(out, poses[i].t, 3);
  return out;
}

// A small reconstruction adjusted from a perturbed start, with the focal length and a loss.
Bytes bundle_adjustment() {
  Bytes out;
  Zelkon::bundle_scene::SceneOptions s;
  s.images = 5;
  s.points = 40;
  s.cameras = {Zelkon::CameraModel::simple_radial(780, 600, 450, -0.05)};
  Zelkon::BundleProblem p = Zelkon::bundle_scene::make_scene(s);
  // Must come before the adjustment, which then works on p in place; the poses, points and camera
  // recorded below are read back from p.
  Zelkon::bundle_scene::perturb(p, 4);
  Zelkon::BundleOptions o;
  o.refine_focal = true;
  o.loss = Zelkon::BundleOptions::Loss::Cauchy;
  const Zelkon::BundleResult r = Zelkon::bundle_adjust(p, o);
  EXPECT_TRUE(r.success) << r.message;
  // The iteration count is part of the output, so a run that reached the same cost by a different
  // number of steps would still fail.
  put(out, r.final_cost), put(out, r.final_rms), put(out, static_cast<double>(r.iterations));
  for (const Zelkon::CameraPose& pose : p.poses) put(out, &pose.R[0][0], 9), put(out, pose.t, 3);
  put(out, p.points.data(), p.points.size());
  // The model was made from four values, and all four are recorded, including the focal length
  // that the options free.
  put(out, p.cameras[0].params(), 4);
  return out;
}

// A three-camera rig: gp3p on one triple, the robust rig pose and its refinement on 120
// correspondences with a quarter of outliers.
Bytes rigs() {
  Bytes out;
  // One generator feeds both the triple and the larger scene, so swapping or adding draws would
  // change every input after them. It is local, so no thread advances another's sequence.
  zelkon_scene::Rng rng(31);
  const zelkon_scene::RigTriple triple = zelkon_scene::make_rig_triple(rng, 1.0);
  // Three rays from different origins allow up to eight poses, hence the size.
  Zelkon::CameraPose poses[8];
  const int count = Zelkon::gp3p(triple.origins, triple.directions, triple.points, poses);
  put(out, count);
  for (int i = 0; i < count; i++) put(out, &poses[i].R[0][0], 9), put(out, poses[i].t, 3);
  const zelkon_scene::Rig rig =
      zelkon_scene::make_ring_rig(3, 0.4, Zelkon::CameraModel::pinhole(800, 800, 320, 240));
  zelkon_scene::SceneOptions so;
  so.n = 120;
  so.pixel_noise = 0.5;
  so.outliers = 0.25;
  const zelkon_scene::RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
  Zelkon::AbsolutePoseOptions o;
  o.max_error = 2.0;
  const Zelkon::AbsolutePoseResult r = Zelkon::estimate_generalized_absolute_pose(
      so.n, s.world.data(), s.pixels.data(), s.camera_index.data(), 3, rig.cameras.data(),
      rig.camera_from_rig.data(), o);
  EXPECT_TRUE(r.success);
  put(out, &r.pose.R[0][0], 9), put(out, r.pose.t, 3), put(out, &r.covariance[0][0], 36);
  for (char f : r.inliers) out.push_back(static_cast<unsigned char>(f));
  // The refinement starts from the robust estimate, so its output depends on that call as well;
  // the covariance recorded above is the full 6x6 matrix.
  Zelkon::CameraPose refined = r.pose;
  const Zelkon::PoseRefinementResult p = Zelkon::refine_generalized_absolute_pose(
      so.n, s.world.data(), s.pixels.data(), s.camera_index.data(), 3, rig.cameras.data(),
      rig.camera_from_rig.data(), refined);
  put(out, &p.pose.R[0][0], 9), put(out, p.pose.t, 3), put(out, p.rms);
  return out;
}

// The order of this table fixes the indices the test uses for expected results. A function added
// here must give the same bytes on each call and keep its state local.
std::vector<Family> families() {
  return {{"rotation conversions", rotations},
          {"camera transforms", camera_transforms},
          {"cameras", cameras},
          {"pinhole and panoramic EPnP", epnp},
          {"direct linear transform", dlt},
          {"projection refinement", refinements},
          {"three-point solvers", three_point_solvers},
          {"triangulation", triangulations},
          {"triangulation batches on worker threads", triangulation_batches},
          {"point sets and absolute orientation", absolute_orientation},
          {"robust resection", robust_resection},
          {"two-view geometry", two_view},
          {"bundle adjustment", bundle_adjustment},
          {"multi-camera rigs", rigs}};
}

// Each thread runs every family three times, starting at a different family so that
// different families also overlap; all threads start together.
TEST(Concurrency, EightThreadsGiveTheSingleThreadedResultsBitForBit) {
  const std::vector<Family> all = families();
  std::vector<Bytes> expected;
  // The reference results are computed on the main thread before any other thread of the test
  // exists.
  for (const Family& f : all) expected.push_back(f.run());

  const int kThreads = 8, kRounds = 3;
  const std::size_t m = all.size();
  // Every slot exists before the threads start and each thread writes only to got[th], so no lock
  // is needed and the outer vector never reallocates under them.
  std::vector<std::vector<Bytes>> got(kThreads, std::vector<Bytes>(m * kRounds));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; th++)
    threads.emplace_back([&, th] {
      // A simple start gate: each thread counts itself in and yields until all eight have arrived.
      // th is captured by value because the loop changes it; the rest is captured by reference and
      // outlives the threads, which are joined below.
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      // With 14 families each thread makes 42 runs. Thread 3 at j = 12, for example, runs family
      // 15 % 14 = 1.
      for (std::size_t j = 0; j < m * kRounds; j++) got[th][j] = all[(j + th) % m].run();
    });
  // Joining makes the writes to got visible here, so the comparison must stay after it.
  for (std::thread& t : threads) t.join();

  for (int th = 0; th < kThreads; th++)
    for (std::size_t j = 0; j < m * kRounds; j++) {
      // Must match the index formula in the thread body, or results would be held against the
      // wrong family.
      const std::size_t f = (j + th) % m;
      const Bytes& want = expected[f];
      // The size check is fatal because the memcmp below reads want.size() bytes from both
      // buffers; a mismatch in content only is noted, and the loop goes on to the other results.
      ASSERT_EQ(got[th][j].size(), want.size()) << all[f].name << ", thread " << th;
      EXPECT_EQ(std::memcmp(got[th][j].data(), want.data(), want.size()), 0)
          << all[f].name << ", thread " << th;
    }
}

}  // namespace
