// Aligning two reconstructions: the similarity transform (scale, rotation, translation) that
// carries points of one reconstruction onto the same points in another.
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

int main() {
  // Six points of reconstruction A, and the same points as reconstruction B sees them:
  // B = 3 Rb A + (10, 0, -2), Rb a turn of 30 degrees about z.
  const std::vector<Zelkon::Point3<float>> a = {
      {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0.5f}, {-0.5f, 0.8f, 0.3f}};
  const double angle = 30 * 3.14159265358979323846 / 180;
  double Rb[3][3];
  Zelkon::EulerAngleOPK2Matrix(Rb, 0, 0, angle);
  std::vector<Zelkon::Point3<float>> b;
  for (const auto& p : a) {
    const double x[3] = {p.x(), p.y(), p.z()};
    double y[3];
    for (int i = 0; i < 3; i++) y[i] = 3 * (Rb[i][0] * x[0] + Rb[i][1] * x[1] + Rb[i][2] * x[2]);
    b.emplace_back(static_cast<float>(y[0] + 10), static_cast<float>(y[1]),
                   static_cast<float>(y[2] - 2));
  }

  // B ~ scale * rotation * A + translation. The sets are centred inside; pass copies.
  Zelkon::ZAbsOrien orient(true);  // true: estimate the scale too
  if (!orient.DoAbsOrien(Zelkon::ZPointSet(a, false), Zelkon::ZPointSet(b, false))) {
    std::printf("the two sets differ in size\n");
    return 1;
  }
  std::cout << "scale, rotation rows, translation, rms:\n";
  orient.Dump(std::cout);

  // Carry a new point of A into B.
  const double q[3] = {2, 2, 2};
  double qb[3];
  for (int i = 0; i < 3; i++)
    qb[i] = orient.scale * (orient.rotation[i][0] * q[0] + orient.rotation[i][1] * q[1] +
                            orient.rotation[i][2] * q[2]) +
            orient.translation[i];
  std::printf("(2, 2, 2) of A is (%.4f, %.4f, %.4f) in B\n", qb[0], qb[1], qb[2]);

  const bool ok = std::fabs(orient.scale - 3) < 1e-5 && orient.rms < 1e-4 &&
                  std::fabs(orient.rotation[1][0] - std::sin(angle)) < 1e-5;
  return ok ? 0 : 1;
}
