// Bad input to the rotation and camera conversions: NaN, infinities, degenerate matrices and
// cameras. Every case must return normally with the documented values; none prints.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/capture.h"
#include "zelkon/camera.h"
#include "zelkon/camera_transforms.h"
#include "zelkon/rotation.h"

namespace {

using Zelkon::testing_support::stdout_of;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// What a case promises about the values it writes.
enum class Expect { all_nan, some_nan, non_finite, finite };

void check(const std::string& what, const std::vector<double>& out, Expect expect) {
  int nan = 0, finite = 0;
  for (double v : out) nan += std::isnan(v), finite += std::isfinite(v);
  const int n = static_cast<int>(out.size());
  switch (expect) {
    case Expect::all_nan:
      EXPECT_EQ(nan, n) << what;
      break;
    case Expect::some_nan:
      EXPECT_GT(nan, 0) << what;
      break;
    case Expect::non_finite:
      EXPECT_LT(finite, n) << what;
      break;
    case Expect::finite:
      EXPECT_EQ(finite, n) << what;
      break;
  }
}

struct Case {
  std::string name;
  std::function<std::vector<double>()> run;  // the outputs of one call
  Expect expect;
};

// Runs each case, checks its outputs and that it printed nothing.
void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<double> out;
    EXPECT_EQ(stdout_of([&] { out = c.run(); }), "") << c.name;
    check(c.name, out, c.expect);
  }
}

std::vector<double> flat(const double* v, int n) { return std::vector<double>(v, v + n); }

std::vector<double> opk(double o, double p, double k, bool pok) {
  double R[3][3];
  if (pok)
    Zelkon::EulerAnglePOK2Matrix(R, p, o, k);
  else
    Zelkon::EulerAngleOPK2Matrix(R, o, p, k);
  return flat(&R[0][0], 9);
}

// A non-finite angle spoils the entries it enters; a huge finite angle is still a rotation.
TEST(BadInput, EulerAnglesToMatrix) {
  std::vector<Case> cases;
  for (bool pok : {false, true}) {
    const std::string form = pok ? "POK " : "OPK ";
    cases.push_back({form + "NaN omega", [=] { return opk(kNaN, 0.1, 0.2, pok); }, Expect::some_nan});
    cases.push_back({form + "infinite kappa", [=] { return opk(0.1, 0.2, kInf, pok); }, Expect::some_nan});
    cases.push_back({form + "all NaN", [=] { return opk(kNaN, kNaN, kNaN, pok); }, Expect::all_nan});
    cases.push_back({form + "angles of 1e300", [=] { return opk(1e300, -1e300, 1e300, pok); },
                     Expect::finite});
  }
  run_table(cases);
}

std::vector<double> angles(std::vector<double> R9, bool pok) {
  double R[3][3], a[2], b[2], c[2];
  for (int i = 0; i < 9; i++) R[i / 3][i % 3] = R9[i];
  if (pok)
    Zelkon::Matrix2EulerAnglePOK(R, a, b, c);
  else
    Zelkon::Matrix2EulerAngleOPK(R, a, b, c);
  return {a[0], a[1], b[0], b[1], c[0], c[1]};
}

// NaN entries give NaN angles; degenerate matrices (zero, a quarter turn about the middle
// axis where the outer angles are not separable, entries beyond 1) still give finite angles.
TEST(BadInput, MatrixToEulerAngles) {
  const std::vector<double> zero(9, 0.0), nan(9, kNaN);
  std::vector<double> lockOPK = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // R02 = 1: phi = pi/2
  std::vector<double> lockPOK = {1, 0, 0, 0, 0, -1, 0, 1, 0};  // R12 = -1: omega = pi/2
  std::vector<double> big = {3, 0, 0, 0, 3, 3, 0, 0, 3};       // not a rotation, R12 = 3
  std::vector<Case> cases;
  for (bool pok : {false, true}) {
    const std::string form = pok ? "POK " : "OPK ";
    cases.push_back({form + "NaN matrix", [=] { return angles(nan, pok); }, Expect::all_nan});
    cases.push_back({form + "zero matrix", [=] { return angles(zero, pok); }, Expect::finite});
    cases.push_back({form + "gimbal lock", [=] { return angles(pok ? lockPOK : lockOPK, pok); },
                     Expect::finite});
    cases.push_back({form + "entry beyond 1", [=] { return angles(big, pok); }, Expect::finite});
    cases.push_back({form + "infinite entry", [=] {
                       std::vector<double> m = {1, 0, 0, 0, 1, 0, 0, 0, kInf};
                       return angles(m, pok);
                     },
                     Expect::finite});
  }
  run_table(cases);
}

std::vector<double> to_quat(std::vector<double> R) {
  double q[4];
  Zelkon::Matrix2Quat(R.data(), q);
  return flat(q, 4);
}
std::vector<double> to_matrix(std::vector<double> q) {
  double R[9];
  Zelkon::Quat2Matrix(q.data(), R);
  return flat(R, 9);
}

TEST(BadInput, QuaternionConversions) {
  run_table({
      {"Matrix2Quat of NaN", [] { return to_quat(std::vector<double>(9, kNaN)); }, Expect::all_nan},
      {"Matrix2Quat of an infinite trace", [] { return to_quat({kInf, 0, 0, 0, 1, 0, 0, 0, 1}); },
       Expect::non_finite},
      // The zero matrix takes the last branch with pivot 1: (0, 0, 0, 0.5).
      {"Matrix2Quat of zero", [] { return to_quat(std::vector<double>(9, 0.0)); }, Expect::finite},
      {"Quat2Matrix of NaN", [] { return to_matrix({kNaN, 0, 0, 0}); }, Expect::some_nan},
      {"Quat2Matrix of zero", [] { return to_matrix({0, 0, 0, 0}); }, Expect::finite},
      {"Quat2Matrix of 1e200", [] { return to_matrix({1e200, 0, 0, 0}); }, Expect::non_finite},
  });
  EXPECT_EQ(to_quat(std::vector<double>(9, 0.0)), (std::vector<double>{0, 0, 0, 0.5}));
  EXPECT_EQ(to_matrix({0, 0, 0, 0}), std::vector<double>(9, 0.0));
}

const double kR[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const double kT[3] = {1, 2, 3};

std::vector<double> cam_tran(double f, double w, double h, double bad_t, bool offset) {
  double mv[4][4], p[4][4];
  const double t[3] = {bad_t, 2, 3};
  if (offset)
    Zelkon::CamTran(kR, t, f, w, h, mv, p, 10, 5);
  else
    Zelkon::CamTran(kR, t, f, w, h, mv, p);
  std::vector<double> out = flat(&mv[0][0], 16);
  out.insert(out.end(), &p[0][0], &p[0][0] + 16);
  return out;
}

// A zero focal length or image size divides by zero in the frustum; NaN spreads to the
// entries it enters. Both overloads alike.
TEST(BadInput, CamTran) {
  std::vector<Case> cases;
  for (bool offset : {false, true}) {
    const std::string form = offset ? "offset " : "centred ";
    cases.push_back({form + "zero focal length", [=] { return cam_tran(0, 640, 480, 1, offset); },
                     Expect::non_finite});
    cases.push_back({form + "NaN focal length", [=] { return cam_tran(kNaN, 640, 480, 1, offset); },
                     Expect::some_nan});
    cases.push_back({form + "zero image", [=] { return cam_tran(500, 0, 0, 1, offset); },
                     Expect::non_finite});
    cases.push_back({form + "NaN translation", [=] { return cam_tran(500, 640, 480, kNaN, offset); },
                     Expect::some_nan});
    cases.push_back({form + "infinite translation",
                     [=] { return cam_tran(500, 640, 480, kInf, offset); }, Expect::non_finite});
  }
  run_table(cases);
}

std::vector<double> moved(double s, double t2x) {
  double Rout[3][3], tout[3];
  const double t2[3] = {t2x, 0, 0};
  Zelkon::addTrans2CamT(kR, kT, s, kR, t2, Rout, tout);
  std::vector<double> out = flat(&Rout[0][0], 9);
  out.insert(out.end(), tout, tout + 3);
  return out;
}

std::vector<double> composed(double k00) {
  double P[3][4];
  const double K[3][3] = {{k00, 0, 320}, {0, 800, 240}, {0, 0, 1}};
  Zelkon::compositeP(P, K, kR, kT);
  return flat(&P[0][0], 12);
}

TEST(BadInput, AddTrans2CamTAndCompositeP) {
  run_table({
      {"move by NaN scale", [] { return moved(kNaN, 0); }, Expect::some_nan},
      {"move by zero scale", [] { return moved(0, 0); }, Expect::finite},
      {"move by infinite shift", [] { return moved(1, kInf); }, Expect::non_finite},
      {"compose with NaN focal length", [] { return composed(kNaN); }, Expect::some_nan},
      {"compose with zero K", [] { return composed(0); }, Expect::finite},
  });
}

std::vector<double> decomposed(double bad) {
  double P[3][4] = {{800, 0, 320, 1}, {0, 800, 240, 2}, {0, 0, 1, 3}}, K[3][3], R[3][3], t[3];
  P[1][1] = bad;
  Zelkon::decompositeP(P, K, R, t);
  std::vector<double> out = flat(&K[0][0], 9);
  out.insert(out.end(), &R[0][0], &R[0][0] + 9);
  out.insert(out.end(), t, t + 3);
  return out;
}

// A NaN or infinity in the left block gives non-finite entries in K (and NaN translation for
// a NaN) without a message. A singular left block is reported by the inversion (its messages
// are checked with the projection factors) and gives NaN translation.
TEST(BadInput, DecompositeP) {
  run_table({
      {"NaN in the left block", [] { return decomposed(kNaN); }, Expect::some_nan},
      {"infinity in the left block", [] { return decomposed(kInf); }, Expect::non_finite},
      {"1e300 in the left block", [] { return decomposed(1e300); }, Expect::finite},
  });
}

// Cameras copy what they hold, NaN included, and never compute from it.
TEST(BadInput, CameraCopiesAndAccessors) {
  const double K[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1}, R[9] = {kNaN, 0, 0, 0, 1, 0, 0, 0, 1};
  const double C[3] = {kInf, 0, 0};
  const Zelkon::ZCVCamera camera(K, R, C, Zelkon::Point2<float>(0, 0), 0);
  run_table({
      {"GetR of a copy", [&] {
         Zelkon::ZCVCamera copy(camera);
         double r[9];
         copy.GetR(r);
         return std::vector<double>{r[0]};
       },
       Expect::all_nan},
      {"GetC of an assigned camera", [&] {
         Zelkon::ZCVCamera other(Zelkon::Point2<float>(0, 0), 2);
         other = camera;
         double c[3];
         other.GetC(c);
         return std::vector<double>{c[0]};
       },
       Expect::non_finite},
  });
}

}  // namespace
