/*
 * Writes and reads cameras as whitespace-separated numbers. Both readers fill local arrays first
 * and assign the target once, through its constructor, after the last number has arrived; derived
 * values are therefore rebuilt, not read. Writing and reading must keep the same order of fields,
 * since the text carries no labels.
 */
#include "geometry/camera_text.h"

#include <istream>
#include <ostream>

namespace Zelkon {
namespace detail {

namespace {

// n numbers, each followed by a tab, then the end of the line.
void write_row(std::ostream& os, const double* v, int n) {
  for (int i = 0; i < n; i++) os << v[i] << "\t";
  os << "\n";
}

bool read_numbers(std::istream& is, double* v, int n) {
  for (int i = 0; i < n; i++)
    if (!(is >> v[i])) return false;
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const CameraParams& params) {
  os << params.f << "\t" << params.k1 << "\t" << params.k2 << "\n";
  for (int i = 0; i < 3; i++) write_row(os, params.R[i], 3);
  write_row(os, params.t, 3);
  return os;
}

std::istream& operator>>(std::istream& is, CameraParams& params) {
  double fk[3], R[3][3], t[3];
  // The reads stop at the first failure, before params is touched. Extraction skips whitespace, so
  // tabs and line ends are interchangeable.
  if (!read_numbers(is, fk, 3) || !read_numbers(is, &R[0][0], 9) || !read_numbers(is, t, 3))
    return is;
  params = CameraParams(fk[0], fk[1], fk[2], R, t);
  return is;
}

std::ostream& operator<<(std::ostream& os, const ZCVCamera& camera) {
  os << camera.GetType() << "\n";
  for (int i = 0; i < 3; i++) write_row(os, camera.K[i], 3);
  for (int i = 0; i < 3; i++) write_row(os, camera.R[i], 3);
  write_row(os, camera.C, 3);
  return os;
}

std::istream& operator>>(std::istream& is, ZCVCamera& camera) {
  int type = 0;
  double K[9], R[9], C[3];
  if (!(is >> type) || !read_numbers(is, K, 9) || !read_numbers(is, R, 9) ||
      !read_numbers(is, C, 3))
    return is;
  // The whole camera is replaced, so a principal point it held before is lost.
  camera = ZCVCamera(K, R, C, Point2<float>(), type);
  return is;
}

}  // namespace detail
}  // namespace Zelkon
