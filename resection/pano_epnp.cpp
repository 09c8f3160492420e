#include "zelkon/pano_epnp.h"

#include <limits>

namespace Zelkon {

// Placeholder bodies: the estimator lands in the next commits.
ZPanoEPnP::ZPanoEPnP()
    : pws(nullptr), us(nullptr), alphas(nullptr), pcs(nullptr),
      maximum_number_of_correspondences(0), number_of_correspondences(0), cws(), ccs(),
      number_of_control_points(4) {}
ZPanoEPnP::~ZPanoEPnP() {}
void ZPanoEPnP::set_maximum_number_of_correspondences(int) {}
void ZPanoEPnP::reset_correspondences() { number_of_correspondences = 0; }
void ZPanoEPnP::add_correspondence(double, double, double, double, double, double) {}
double ZPanoEPnP::compute_pose(double[3][3], double[3]) {
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace Zelkon
