// Pose from correspondences: a calibrated pinhole camera's rotation and translation from
// world points and the pixels where it sees them, with Epnp.
//
// The camera looks along +z of its frame, y down: a world point P has camera coordinates
// Pc = R P + t and pixel (uc + fu Xc / Zc, vc + fv Yc / Zc).
#include <zelkon/zelkon.h>

#include <cmath>
#include <cstdio>

int main() {
  const double uc = 320, vc = 240, fu = 800, fv = 800;

  // The pose we pretend not to know, and ten world points in front of it.
  double R_true[3][3];
  Zelkon::EulerAngleOPK2Matrix(R_true, 0.2, -0.1, 0.4);
  const double t_true[3] = {0.1, -0.2, 6};

  Zelkon::Epnp pnp;
  pnp.set_internal_parameters(uc, vc, fu, fv);
  for (int i = 0; i < 10; i++) {
    const double P[3] = {std::sin(1.7 * i), std::cos(1.1 * i), 0.5 * std::sin(2.3 * i + 1)};
    double c[3];
    for (int r = 0; r < 3; r++)
      c[r] = R_true[r][0] * P[0] + R_true[r][1] * P[1] + R_true[r][2] * P[2] + t_true[r];
    const double noise = 0.3 * std::sin(7.0 * i);  // a third of a pixel
    pnp.add_correspondence(P[0], P[1], P[2], uc + fu * c[0] / c[2] + noise,
                           vc + fv * c[1] / c[2] - noise);
  }

  double R[3][3], t[3];
  const double error = pnp.compute_pose(R, t);  // NaN with fewer than four correspondences
  std::printf("mean reprojection error %.3f px\n", error);
  pnp.print_pose(R, t);  // rows of [R | t]

  double rotation_error, translation_error;
  pnp.relative_error(rotation_error, translation_error, R_true, t_true, R, t);
  std::printf("relative rotation error %.2g, relative translation error %.2g\n", rotation_error,
              translation_error);

  // The same pose the photogrammetric way: phi-omega-kappa angles of the rotation from a
  // camera looking along -z to the world, and the projection centre.
  double angles[3], centre[3];
  pnp.compute_pose(angles, centre);
  std::printf("phi %.4f omega %.4f kappa %.4f, centre (%.4f, %.4f, %.4f)\n", angles[0],
              angles[1], angles[2], centre[0], centre[1], centre[2]);

  return error < 1 && rotation_error < 1e-2 && translation_error < 1e-2 ? 0 : 1;
}
