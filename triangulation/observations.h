#pragma once
// Turning what the caller passes into what the triangulation works on.

#include "numeric/finite.h"
#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// Whether K (3x3, row-major) is upper triangular with a non-zero diagonal: the form of a
// calibration matrix, [[fx, s, cx], [0, fy, cy], [0, 0, k22]]. Such a K is inverted without
// a message, and its image points are normalised by back substitution.
bool is_calibration_matrix(const double* K);

// The K form's step from an image point to a ray (camera models take theirs from the camera
// adapter, geometry/camera_adapter.h): the normalised observation of point (u, v) seen
// through a calibration matrix K, n = K^-1 (u, v, w) divided by n[2]. w is +1
// for cameras looking along +z and -1 for cameras looking along -z.
Vec2 normalize_image_point(const double* K, const double* point, double w);

// A pinhole view's camera model as the batch uses it: a camera looking along +z with a
// calibration matrix K. ray() is the per-view step from a pixel to what the triangulation
// works on, the normalised observation. Views with camera models take their step through
// ModelCamera::ray (triangulation/model_camera.h); for a PINHOLE model it gives this one's
// result to the bit.
struct PinholeCamera {
  const double* K;
  Vec2 ray(const double* pixel) const { return normalize_image_point(K, pixel, 1.0); }
};

// Normalises the image points of a triangulation, view after view, as
// normalize_image_point does. A K of any other form is inverted by LU factorisation
// (matrix_invert) for every view, so that a singular K prints the inversion's messages.
class ImagePointNormalizer {
 public:
  explicit ImagePointNormalizer(bool negative_z) : w_(negative_z ? -1.0 : 1.0) {}
  Vec2 normalize(const double* K, const double* point) const;

 private:
  double w_;
};

// Whether every value a pinhole view (point, K, R, t) or a direction view (direction, R, t)
// contributes is finite.
bool pinhole_view_finite(const double* point, const double* K, const double* R, const double* t);
bool direction_view_finite(const double* direction, const double* R, const double* t);
bool pose_finite(const double* R, const double* t);
using detail::all_finite;

// A direction as the triangulation uses it, with its angle pair (azimuth, elevation).
// False for a zero or non-finite direction, which points nowhere. A direction whose largest
// component lies beyond 2^500 or below 2^-500 is first scaled by a power of two (exactly,
// its length carries no information), so that its squares neither overflow nor vanish;
// others are taken as they are.
bool prepare_direction(const double* d, Vec3* direction, Vec2* angles);

}  // namespace detail
}  // namespace Zelkon
