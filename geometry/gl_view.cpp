/*
 * Builds the model-view and projection matrices from a camera, and writes and reads them as text.
 * The constructor brings the camera to type 0 and passes it to Build, which derives the frustum
 * from K, the principal point and the image size, lets SetFrustum fill p, and then fills mv from R
 * and C.
 */
#include "geometry/gl_view.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "geometry/camera_params.h"

namespace Zelkon {
namespace detail {

namespace {

void set_identity(double M[4][4]) {
  std::memset(M, 0, sizeof(double) * 16);
  for (int i = 0; i < 4; i++) M[i][i] = 1.0;
}

}  // namespace

GLView::GLView(ZCVCamera camera, double width_, double height_, double near_, double far_)
    : mv{}, p{}, left(-1), right(1), bottom(-1), top(1), near(1), far(1e10),
      width(width_), height(height_) {
  switch (camera.GetType()) {
    case 0:
      Build(camera, width_, height_, near_, far_);
      break;
    case 2:
      Build(camera.ConvertConvention(Point2<float>(0.0f, 0.0f)), width_, height_, near_, far_);
      break;
    // Build is skipped here, so the frustum fields keep their initial values and do not describe
    // the identity p.
    default:
      // No rendering convention: defined, neutral matrices.
      set_identity(mv);
      set_identity(p);
      break;
  }
}

void GLView::Build(const ZCVCamera& camera, double width_, double height_, double near_,
                   double far_) {
  width = width_;
  height = height_;
  const double (&K)[3][3] = camera.K;
  const double cu = camera.pp.x() + K[0][2];
  const double cv = camera.pp.y() - K[1][2];
  // Image edges scaled onto the near plane. With K[0][0] = 500, width 640, cu = 420 and near 1, r
  // = 220 / 500 = 0.44 and l = 0.44 - 1.28 = -0.84.
  const double r = (width_ - cu) * near_ / K[0][0];
  const double l = r - near_ * width_ / K[0][0];
  const double t = near_ * cv / K[1][1];
  const double b = t - near_ * height_ / K[1][1];
  SetFrustum(l, r, b, t, near_, far_);

  std::memset(mv, 0, sizeof(mv));
  for (int i = 0; i < 3; i++) {
    double d = 0.0;
    for (int j = 0; j < 3; j++) {
      mv[i][j] = camera.R[i][j];
      d += camera.R[i][j] * camera.C[j];
    }
    // The translation is -R C, which gives back t when C = -R^T t.
    mv[i][3] = -d;
  }
  mv[3][3] = 1.0;
}

// Each pair of bounds must differ, since p divides by r - l, t - b and f - n.
void GLView::SetFrustum(double l, double r, double b, double t, double n, double f) {
  left = l;
  right = r;
  bottom = b;
  top = t;
  near = n;
  far = f;
  std::memset(p, 0, sizeof(p));
  p[0][0] = 2 * n / (r - l);
  p[0][2] = (r + l) / (r - l);
  p[1][1] = 2 * n / (t - b);
  p[1][2] = (t + b) / (t - b);
  p[2][2] = -(f + n) / (f - n);
  p[2][3] = -2 * f * n / (f - n);
  // This makes w = -z, so the view looks down the negative z axis: after division by w, z = -n
  // maps to -1 and z = -f to 1.
  p[3][2] = -1;
}

// K has no offset and the principal point is the image centre, so the frustum is symmetric up to
// rounding: l = -r and b = -t.
GLView CameraParams::ToView(double width, double height, double near, double far) const {
  return GLView(ToCamera(width, height), width, height, near, far);
}

std::ostream& operator<<(std::ostream& os, const GLView& view) {
  os.precision(20);
  const char* labels[2] = {"mv", "p"};
  const double (*matrices[2])[4] = {view.mv, view.p};
  for (int m = 0; m < 2; m++) {
    os << labels[m] << "\n";
    for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) os << matrices[m][i][j] << "\t";
      os << "\n";
    }
  }
  return os;
}

std::istream& operator>>(std::istream& is, GLView& view) {
  double values[2][16];
  std::string label;
  for (int m = 0; m < 2; m++) {
    if (!(is >> label)) return is;
    for (int k = 0; k < 16; k++)
      if (!(is >> values[m][k])) return is;
  }
  // Only the matrices change. The frustum fields and the size keep their old values, and a later
  // SetFrustum overwrites the p read here.
  std::memcpy(view.mv, values[0], sizeof(view.mv));
  std::memcpy(view.p, values[1], sizeof(view.p));
  return is;
}

}  // namespace detail
}  // namespace Zelkon
