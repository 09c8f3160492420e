#include "zelkon/epnp.h"

#include <limits>

namespace Zelkon {

// Placeholder bodies: the estimator lands in the next commits.
Epnp::Epnp()
    : uc(0), vc(0), fu(0), fv(0), pws(nullptr), us(nullptr), alphas(nullptr), pcs(nullptr),
      maximum_number_of_correspondences(0), number_of_correspondences(0), cws(), ccs(),
      number_of_control_points(4) {}
Epnp::~Epnp() {}
void Epnp::set_internal_parameters(double u0, double v0, double f_u, double f_v) {
  uc = u0; vc = v0; fu = f_u; fv = f_v;
}
void Epnp::set_maximum_number_of_correspondences(int) {}
void Epnp::reset_correspondences() { number_of_correspondences = 0; }
void Epnp::add_correspondence(double, double, double, double, double) {}
double Epnp::compute_pose(double[3][3], double[3]) {
  return std::numeric_limits<double>::quiet_NaN();
}
double Epnp::compute_pose(double*, double*) { return std::numeric_limits<double>::quiet_NaN(); }

}  // namespace Zelkon
