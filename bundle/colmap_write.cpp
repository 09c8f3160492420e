// write_colmap_text: a ColmapModel as COLMAP's cameras.txt, images.txt and points3D.txt.
// Everything is checked before the first byte is written; each file is written beside its
// final name and renamed into place once all three are complete.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bundle/camera_adapter.h"
#include "bundle/colmap_cameras.h"
#include "bundle/colmap_text.h"
#include "bundle/problem_check.h"
#include "bundle/quaternion.h"
#include "zelkon/bundle_adjustment.h"

namespace Zelkon {

namespace {

using detail::format_double;

// Returns false so that a caller can report and leave in one statement; a null error pointer means
// the caller wants no message.
bool fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

// An empty vector means the field was not given, and the writer then fills in a default for each
// entry.
template <typename T>
bool sized(const std::vector<T>& v, std::size_t n) {
  return v.empty() || v.size() == n;
}

// insert().second is false when the id is already in the set, which is how a duplicate shows up.
// An empty list passes, since the default ids are distinct.
template <typename T>
bool distinct_and_not_negative(const std::vector<T>& ids) {
  std::set<T> seen;
  for (T id : ids)
    if (id < 0 || !seen.insert(id).second) return false;
  return true;
}

// Returns a static string naming the first broken rule, or nullptr. check_problem comes first
// because the writer later indexes poses, cameras and points with the values it has checked.
const char* check_model(const ColmapModel& m) {
  const BundleProblem& p = m.problem;
  if (const char* why = detail::check_problem(p)) return why;
  const std::size_t images = p.poses.size(), cameras = p.cameras.size();
  if (!sized(m.image_names, images) || !sized(m.image_ids, images))
    return "image_names and image_ids must be empty or hold one entry per image";
  // Widths and heights must also be given together: with 2 cameras, 2 widths and no heights each
  // pass sized(), and the comparison of the two sizes rejects them.
  if (!sized(m.camera_ids, cameras) || !sized(m.camera_widths, cameras) ||
      !sized(m.camera_heights, cameras) || m.camera_widths.size() != m.camera_heights.size())
    return "camera_ids, camera_widths and camera_heights must be empty or hold one entry per "
           "camera";
  if (!sized(m.point_ids, p.points.size() / 3))
    return "point_ids must be empty or hold one entry per point";
  if (!distinct_and_not_negative(m.image_ids) || !distinct_and_not_negative(m.camera_ids) ||
      !distinct_and_not_negative(m.point_ids))
    return "ids must be distinct and not negative";
  for (int w : m.camera_widths)
    if (w <= 0) return "camera widths and heights must be positive";
  for (int h : m.camera_heights)
    if (h <= 0) return "camera widths and heights must be positive";
  // Names are compared as whole strings, so two that differ only in case count as different.
  std::set<std::string> names;
  for (const std::string& name : m.image_names) {
    if (name.empty()) return "an image name is empty";
    if (!detail::valid_image_name(name)) return "an image name holds white space or a control character";
    if (!names.insert(name).second) return "an image name is used twice";
  }
  return nullptr;
}

// The size that puts the principal point in the middle of the image: twice the centre in COLMAP's
// pixel coordinates, rounded. The range test comes before the cast because converting an
// out-of-range double to int is undefined; NaN fails both comparisons and gives 1.
int default_size(double centre) {
  const double s = std::round(2 * (centre + detail::kColmapPixelOffset));
  return s >= 1 && s < 2147483647.0 ? static_cast<int>(s) : 1;
}

// The stream is closed before its state is read, because buffered text may reach the disk only
// then and a full disk would otherwise go unnoticed.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// The three texts are built completely in memory before a file is opened, so a camera that
// COLMAP's models cannot express leaves the folder untouched. On success *error keeps its old
// value.
bool write_colmap_text(const std::string& folder, const ColmapModel& m, std::string* error) {
  if (const char* why = check_model(m)) return fail(error, std::string("write_colmap_text: ") + why);
  const BundleProblem& p = m.problem;
  const std::size_t images = p.poses.size(), points = p.points.size() / 3;
  // Default ids are the index plus one, so index 0 becomes id 1. Every reference to a camera,
  // image or point below must go through these three lambdas, or the files would disagree with
  // each other.
  auto camera_id = [&](std::size_t i) { return m.camera_ids.empty() ? i + 1 : static_cast<std::size_t>(m.camera_ids[i]); };
  auto image_id = [&](std::size_t i) { return m.image_ids.empty() ? i + 1 : static_cast<std::size_t>(m.image_ids[i]); };
  auto point_id = [&](std::size_t i) { return m.point_ids.empty() ? static_cast<long long>(i + 1) : m.point_ids[i]; };

  std::string cameras = "# Camera list with one line of data per camera:\n"
                        "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
                        "# Number of cameras: " + std::to_string(p.cameras.size()) + "\n";
  for (std::size_t c = 0; c < p.cameras.size(); c++) {
    std::string name;
    std::vector<double> params;
    const char* why = "";
    if (!detail::camera_to_colmap(p.cameras[c], &name, &params, &why))
      return fail(error, std::string("write_colmap_text: camera ") + std::to_string(c) + ": " + why);
    // The principal point follows the focal lengths in params(): with one focal length its x is at
    // index 1 and its y at index 2.
    const int focal = p.cameras[c].focal_count();
    const int w = m.camera_widths.empty() ? default_size(p.cameras[c].params()[focal]) : m.camera_widths[c];
    const int h = m.camera_heights.empty() ? default_size(p.cameras[c].params()[focal + 1]) : m.camera_heights[c];
    cameras += std::to_string(camera_id(c)) + " " + name + " " + std::to_string(w) + " " + std::to_string(h);
    for (double v : params) cameras += " " + format_double(v);
    cameras += "\n";
  }

  // Each image's observations in order, and where each observation sits in its image.
  std::vector<std::vector<int>> per_image(images);
  // slot[k] becomes the POINT2D_IDX of observation k in the point tracks. Observations of images
  // 0, 1, 0 get slots 0, 0, 1.
  std::vector<int> slot(p.observations.size());
  std::vector<std::vector<int>> per_point(points);
  // One pass fills all three tables, so the order in per_image is the order in which the image's
  // points are written and slot stays valid. Sorting or filtering per_image afterwards would break
  // the tracks. check_problem has bounded the indices and made the counts fit an int.
  for (std::size_t k = 0; k < p.observations.size(); k++) {
    const BundleObservation& o = p.observations[k];
    slot[k] = static_cast<int>(per_image[o.image].size());
    per_image[o.image].push_back(static_cast<int>(k));
    per_point[o.point].push_back(static_cast<int>(k));
  }

  std::string image_text = "# Image list with two lines of data per image:\n"
                           "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
                           "#   POINTS2D[] as (X, Y, POINT3D_ID)\n"
                           "# Number of images: " + std::to_string(images) + "\n";
  for (std::size_t i = 0; i < images; i++) {
    double q[4];
    // The quaternion comes with w first, which is the order of QW, QX, QY, QZ in the file.
    detail::quaternion_of_rotation(p.poses[i].R, q);
    image_text += std::to_string(image_id(i));
    for (double v : q) image_text += " " + format_double(v);
    for (double v : p.poses[i].t) image_text += " " + format_double(v);
    // Default names are built from the image ids, which are distinct, so they cannot collide.
    image_text += " " + std::to_string(camera_id(p.image_camera[i])) + " " +
                  (m.image_names.empty() ? "image_" + std::to_string(image_id(i)) : m.image_names[i]) + "\n";
    bool first = true;
    for (int k : per_image[i]) {
      const BundleObservation& o = p.observations[k];
      // The offset moves the observation from this library's pixel coordinates to COLMAP's.
      image_text += (first ? "" : " ") + format_double(o.u + detail::kColmapPixelOffset) + " " +
                    format_double(o.v + detail::kColmapPixelOffset) + " " +
                    std::to_string(point_id(o.point));
      first = false;
    }
    // Written even for an image without observations: the format has two lines per image, and a
    // missing empty line would make the next image's header read as points.
    image_text += "\n";
  }

  std::string point_text = "# 3D point list with one line of data per point:\n"
                           "#   POINT3D_ID, X, Y, Z, R, G, B, ERROR, TRACK[] as (IMAGE_ID, POINT2D_IDX)\n"
                           "# Number of points: " + std::to_string(points) + "\n";
  for (std::size_t j = 0; j < points; j++) {
    const double* X = &p.points[3 * j];
    // COLMAP's error: the mean reprojection error of the point, in pixels.
    double sum = 0;
    // Counts only the observations that project() accepts. The others stay out of the mean but are
    // still listed in the track; with residuals of 1 and 3 pixels and one refusal the error is 2.
    int counted = 0;
    for (int k : per_point[j]) {
      const BundleObservation& o = p.observations[k];
      const CameraPose& pose = p.poses[o.image];
      double x[3], pixel[2];
      for (int r = 0; r < 3; r++)
        x[r] = pose.R[r][0] * X[0] + pose.R[r][1] * X[1] + pose.R[r][2] * X[2] + pose.t[r];
      if (p.cameras[p.image_camera[o.image]].project(x, pixel)) {
        sum += std::hypot(pixel[0] - o.u, pixel[1] - o.v);
        counted++;
      }
    }
    // Every point gets the same mid grey as its colour. A point with no counted observation gets
    // error 0, which avoids dividing by zero.
    point_text += std::to_string(point_id(j)) + " " + format_double(X[0]) + " " +
                  format_double(X[1]) + " " + format_double(X[2]) + " 128 128 128 " +
                  format_double(counted ? sum / counted : 0.0);
    for (int k : per_point[j])
      point_text += " " + std::to_string(image_id(p.observations[k].image)) + " " + std::to_string(slot[k]);
    point_text += "\n";
  }

  // An empty folder stays empty, so the names are relative to the current directory; adding a
  // slash would point them at the root.
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const char* names[3] = {"cameras.txt", "images.txt", "points3D.txt"};
  const std::string* texts[3] = {&cameras, &image_text, &point_text};
  for (int i = 0; i < 3; i++)
    if (!write_file(base + names[i] + ".tmp", *texts[i])) {
      // Removes the temporary files up to and including the one that failed, which may be partly
      // written. The final names have not been touched yet.
      for (int k = 0; k <= i; k++) std::remove((base + names[k] + ".tmp").c_str());
      return fail(error, base + names[i] + ": cannot be written");
    }
  for (int i = 0; i < 3; i++)
    if (std::rename((base + names[i] + ".tmp").c_str(), (base + names[i]).c_str()) != 0)
      return fail(error, base + names[i] + ": cannot be written");
  return true;
}

}  // namespace Zelkon
