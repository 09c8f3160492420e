// A client of the installed library: a rotation to a quaternion and back.
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>

int main() {
  double R[3][3];
  Zelkon::EulerAngleOPK2Matrix(R, 0.1, -0.2, 0.3);
  double q[4], back[9];
  Zelkon::Matrix2Quat(&R[0][0], q);
  Zelkon::Quat2Matrix(q, back);
  double err = 0;
  for (int i = 0; i < 9; i++) err = std::fmax(err, std::fabs(back[i] - (&R[0][0])[i]));
  std::printf("consumer: round-trip error %.3g\n", err);
  return err < 1e-12 ? 0 : 1;
}
