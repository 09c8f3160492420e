// A client of the installed library: its version, rotation round trips, and the classes with
// virtual operations (their virtual tables and type information must be exported).
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.1, -0.2, 0.3);
  double q[4], back[9];
  Zelkon::Matrix2Quat(&R[0][0], q);
  Zelkon::Quat2Matrix(q, back);
  double err = 0;
  for (int i = 0; i < 9; i++) err = std::fmax(err, std::fabs(back[i] - (&R[0][0])[i]));
  double rvec[3], R2[3][3];
  const bool converted = Zelkon::rvec_from_rotation(R, rvec) && Zelkon::rotation_from_rvec(rvec, R2);
  for (int i = 0; i < 9; i++) err = std::fmax(err, std::fabs((&R2[0][0])[i] - (&R[0][0])[i]));
  std::printf("consumer: libzelkon %s, round-trip error %.3g\n", Zelkon::version(), err);

  // Three points seen from the origin along their own directions.
  std::vector<Zelkon::Point3<float>> points = {{0.2f, -0.1f, 5}, {1, 0.3f, 4}, {-0.5f, 1, 6}};
  Zelkon::ZFischlerSolver solver(points, points, 1e-5);
  Zelkon::ZP3PSolver& base = solver;
  const int solutions = base.Solve();
  std::printf("consumer: %d three-point solutions\n", solutions);

  Zelkon::ZAbsOrien orient;
  const bool aligned = orient.DoAbsOrien(Zelkon::ZPointSet(points, false), Zelkon::ZPointSet(points, false));
  return converted && std::strlen(Zelkon::version()) > 0 && err < 1e-12 && solutions > 0 && aligned
             ? 0
             : 1;
}
