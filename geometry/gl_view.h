#pragma once
// The pair of 4x4 matrices a rasterising renderer uses for a camera: the model-view matrix
// (world to camera frame) and the perspective projection of a frustum. Both act on column
// vectors (x, y, z, 1) from the left and are stored row by row.

#include <iosfwd>

#include "zelkon/camera.h"

namespace Zelkon {
namespace detail {

class GLView {
 public:
  // The frustum starts as (-1, 1, -1, 1, 1, 1e10). A type 0 camera is used as it is, a type
  // 2 camera after ConvertConvention to the principal point (0, 0). A camera of any other
  // type has no rendering: mv and p are the identity, and width and height are stored.
  GLView(ZCVCamera camera, double width, double height, double near, double far);

  // Stores the six values and rebuilds p.
  void SetFrustum(double left, double right, double bottom, double top, double near,
                  double far);

  double mv[4][4];
  double p[4][4];
  double left, right, bottom, top, near, far;
  double width, height;

 private:
  // Frustum, p and mv from a type 0 camera.
  void Build(const ZCVCamera& camera, double width, double height, double near, double far);
};

// "mv", the four rows of mv, "p", the four rows of p, every number followed by a tab, with
// the stream's precision set to 20 significant digits (and left so).
std::ostream& operator<<(std::ostream& os, const GLView& view);
// A label word, 16 numbers into mv, a label word, 16 numbers into p; the labels are not
// compared. All or nothing: on a failed extraction the view keeps its matrices and the
// stream keeps its failure state.
std::istream& operator>>(std::istream& is, GLView& view);

}  // namespace detail
}  // namespace Zelkon
