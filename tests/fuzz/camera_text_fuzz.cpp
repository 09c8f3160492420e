// Text readers of CameraParams, ZCVCamera and GLView on arbitrary bytes. A failed read leaves
// the object exactly as it was; a successful read, written out again and read back, gives
// the same values.
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "geometry/camera_params.h"
#include "geometry/camera_text.h"
#include "geometry/gl_view.h"
#include "zelkon/camera.h"

using namespace Zelkon;
using namespace Zelkon::detail;  // the record, the view and their text forms are internal
using namespace Zelkon::fuzz;

namespace {

// Values compared bit for bit, so NaN equals the same NaN and -0 differs from 0.
template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same(const CameraParams& a, const CameraParams& b) {
  return same_bits(a.f, b.f) && same_bits(a.k1, b.k1) && same_bits(a.k2, b.k2) &&
         same_bits(a.R, b.R) && same_bits(a.t, b.t) && same_bits(a.C, b.C);
}

bool same(const ZCVCamera& a, const ZCVCamera& b) {
  return a.type == b.type && same_bits(a.pp, b.pp) && same_bits(a.K, b.K) &&
         same_bits(a.R, b.R) && same_bits(a.C, b.C) && same_bits(a.P, b.P);
}

bool same(const GLView& a, const GLView& b) {
  return same_bits(a.mv, b.mv) && same_bits(a.p, b.p) && same_bits(a.left, b.left) &&
         same_bits(a.right, b.right) && same_bits(a.bottom, b.bottom) &&
         same_bits(a.top, b.top) && same_bits(a.near, b.near) && same_bits(a.far, b.far) &&
         same_bits(a.width, b.width) && same_bits(a.height, b.height);
}

// Written with enough digits to give every double back.
template <typename T>
std::string written(const T& object) {
  std::ostringstream os;
  os.precision(std::numeric_limits<double>::max_digits10);
  os << object;
  return os.str();
}

CameraParams sample_params() {
  const double R[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  const double t[3] = {1.5, -2.25, 3.125};
  return CameraParams(812.5, 0.01, -0.002, R, t);
}

ZCVCamera sample_camera() { return sample_params().ToCamera(Point2<float>(320.5f, 240.25f)); }

template <typename T>
void check_reader(const char* name, const std::string& text, const T& initial) {
  T object = initial;
  std::istringstream is(text);
  is >> object;
  if (is.fail()) {
    FUZZ_CHECK(same(object, initial), "%s: failed read changed the object", name);
    return;
  }
  const std::string text2 = written(object);
  T again = initial;
  std::istringstream is2(text2);
  is2 >> again;
  FUZZ_CHECK(!is2.fail(), "%s: its own text form does not read back:\n%s", name,
             text2.c_str());
  FUZZ_CHECK(same(object, again), "%s: values changed through\n%s", name,
             text2.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_reader("CameraParams", text, sample_params());
  check_reader("ZCVCamera", text, sample_camera());
  check_reader("GLView", text, sample_params().ToView(640, 480, 1, 1000));
  return 0;
}
