#pragma once
// An image as the solver holds it: one parameter block of six values, a rotation step w and
// the camera centre C, with R = exp([w]x) R0 about the start's rotation R0 and x = R (X - C).
// The rotation, the left Jacobian of exp (d/dw of the step, exactly) and the centre are
// computed once per evaluation (ImageState::update, from bundle adjustment's evaluation
// callback) and read by every residual of the image.
//
// The scale gauge: the second image's centre moves on the sphere around the first image's
// fixed centre. Its block is (w, a, b, 0): C = c1 + r (v0 + a e1 + b e2) / |v0 + a e1 + b e2|,
// v0 the start's offset from c1 and e1, e2 perpendicular to it; the sixth value is unused (its
// derivative is 0), so that every image's block has six values.

namespace Zelkon {
namespace detail {

struct ImageState {
  double* block;  // six values, owned by the solver's parameter storage
  double R0[3][3];
  // Renewed by update():
  double R[3][3];
  double J[3][3];       // left Jacobian of exp at w
  double C[3];
  double dC[3][3];      // d C / d block[3..5]
  // The scale gauge (on_sphere): the fixed centre c1, the radius, the start offset and basis.
  bool on_sphere = false;
  double c1[3], radius, v0[3], e1[3], e2[3];

  // An image starting at rotation R (orthonormal) and centre C, its six values in `storage`.
  void start(const double R[3][3], const double C[3], double* storage);
  // Makes this image's centre move on the sphere around c1 through its start centre.
  void hold_distance_to(const double c1[3]);
  void update();
};

}  // namespace detail
}  // namespace Zelkon
