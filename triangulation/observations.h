#pragma once
// Turning what the caller passes into what the triangulation works on.

#include "zelkon/vec.h"

namespace Zelkon {

// Normalises the image points of a triangulation, view after view: the normalised observation
// of (u, v) is n = K^-1 * (u, v, w) with w = -1 when negative_z and +1 otherwise, divided by
// n[2]. A view whose K equals the previous one bit for bit reuses its inverse when that
// inversion cannot have failed, which gives the values and messages of inverting every K.
class ImagePointNormalizer {
 public:
  explicit ImagePointNormalizer(bool negative_z) : negative_z_(negative_z) {}
  Vec2 normalize(const double* K, const double* point);

 private:
  bool negative_z_;
  bool reusable_ = false;
  double K_[9];
  double Kinv_[9];
};

// Whether every value a pinhole view (point, K, R, t) or a direction view (direction, R, t)
// contributes is finite.
bool pinhole_view_finite(const double* point, const double* K, const double* R, const double* t);
bool direction_view_finite(const double* direction, const double* R, const double* t);

}  // namespace Zelkon
