// read_colmap_text on arbitrary files: the bytes are split into cameras.txt, images.txt and
// points3D.txt (at the first two 0x00 bytes). A failed read leaves the model as it was and
// names "<file>:<line>: " or the file; a successful read writes out again and reads back to
// the same model (to the rounding of the half-pixel shift).
#include <zelkon/bundle_adjustment.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"

using namespace Zelkon;

namespace {

// The process id in the name keeps fuzzer processes running side by side from overwriting each
// other's files. A directory that already exists is accepted.
std::string folder(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zelkon_fuzz_colmap_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The tolerance is relative to a above magnitude 1 and absolute below it: a = 2000 allows a
// difference of 2e-6, a = 0.5 allows 1e-9. NaN on either side, or two equal infinities (their
// difference is NaN), compares as not close.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fabs(a)); }

bool same_model(const ColmapModel& a, const ColmapModel& b) {
  const BundleProblem &p = a.problem, &q = b.problem;
  // The sizes must match before the loops below, which index both models with the bounds of the
  // first.
  if (p.cameras.size() != q.cameras.size() || p.poses.size() != q.poses.size() ||
      p.points.size() != q.points.size() || p.observations.size() != q.observations.size() ||
      p.image_camera != q.image_camera || a.image_names != b.image_names ||
      a.point_ids != b.point_ids || a.image_ids != b.image_ids || a.camera_ids != b.camera_ids)
    return false;
  for (std::size_t c = 0; c < p.cameras.size(); c++) {
    // Equal types come first, so that one parameter count serves both cameras.
    if (p.cameras[c].type() != q.cameras[c].type()) return false;
    for (int k = 0; k < p.cameras[c].parameter_count(); k++)
      if (!close(p.cameras[c].params()[k], q.cameras[c].params()[k])) return false;
  }
  for (std::size_t i = 0; i < p.poses.size(); i++)
    for (int k = 0; k < 3; k++)
      if (!close(p.poses[i].t[k], q.poses[i].t[k])) return false;
  // Points are compared exactly, unlike the values around them: the text must carry enough digits
  // to give back the same doubles.
  for (std::size_t k = 0; k < p.points.size(); k++)
    if (p.points[k] != q.points[k]) return false;
  for (std::size_t k = 0; k < p.observations.size(); k++)
    if (p.observations[k].image != q.observations[k].image ||
        p.observations[k].point != q.observations[k].point ||
        !close(p.observations[k].u, q.observations[k].u) || !close(p.observations[k].v, q.observations[k].v))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the folders are made once per process and reused for every input.
  static const std::string in = folder("in"), out = folder("out");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t a = bytes.find('\0');
  const std::size_t b = a == std::string::npos ? a : bytes.find('\0', a + 1);
  // For the bytes "C\0I\0P", a = 1 and b = 3: the parts are "C", substr(2, 1) = "I" and substr(4)
  // = "P". Without a zero byte everything goes to the first part and the others are empty; zero
  // bytes after the second stay in the third part.
  const std::string parts[3] = {bytes.substr(0, a),
                                a == std::string::npos ? "" : bytes.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                                b == std::string::npos ? "" : bytes.substr(b + 1)};
  const char* names[3] = {"cameras.txt", "images.txt", "points3D.txt"};
  // Each temporary stream closes at the end of its statement, so the data is on file before the
  // read. Opening truncates, so empty parts also replace what the previous input left.
  for (int k = 0; k < 3; k++) std::ofstream(in + "/" + names[k], std::ios::binary) << parts[k];

  ColmapModel model;
  // A marker value: with a default model, a failed read that cleared the names would look the same
  // as one that left them alone.
  model.image_names = {"untouched"};
  std::string error;
  if (!read_colmap_text(in, model, &error)) {
    FUZZ_CHECK(model.image_names.size() == 1 && model.image_names[0] == "untouched" &&
                   model.problem.poses.empty(),
               "a failed read changed the model");
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    FUZZ_CHECK(error.rfind(in + "/", 0) == 0, "the error names no file: %s", error.c_str());
    return 0;
  }
  FUZZ_CHECK(write_colmap_text(out, model, &error), "a model read does not write: %s", error.c_str());
  ColmapModel again;
  FUZZ_CHECK(read_colmap_text(out, again, &error), "its own text does not read back: %s", error.c_str());
  FUZZ_CHECK(same_model(model, again), "the model changed through its own text");
  return 0;
}
