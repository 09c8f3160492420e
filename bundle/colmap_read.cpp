// read_colmap_text: COLMAP's cameras.txt, images.txt and points3D.txt into a ColmapModel,
// all or nothing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bundle/colmap_cameras.h"
#include "bundle/colmap_text.h"
#include "bundle/quaternion.h"
#include "zelkon/bundle_adjustment.h"

namespace Zelkon {

namespace {

using detail::parse_double;
using detail::parse_integer;
using detail::split_fields;

// A failure at a line of a file (line 0: the file as a whole).
struct Failure {
  std::string file;
  int line = 0;
  std::string what;
};

// Returns false so that a reader can record the failure and leave in one statement.
bool fail(Failure* f, const std::string& file, int line, const std::string& what) {
  f->file = file;
  f->line = line;
  f->what = what;
  return false;
}

bool read_lines(const std::string& path, std::vector<std::string>* lines, Failure* f) {
  // Binary mode leaves line ends untranslated; the '\r' of a CRLF file is removed below, so such
  // files read alike on all platforms.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(f, path, 0, "cannot be opened");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank and comment lines are kept too, so that index + 1 is the line number used in messages.
    lines->push_back(line);
  }
  // getline stops at the end of the file and on a read error alike; bad() tells the error apart.
  if (in.bad()) return fail(f, path, 0, "could not be read");
  return true;
}

// The first character that is not a space or tab decides: '#' makes a comment, anything else data.
// Empty and blank lines are not data.
bool is_data(const std::string& line) {
  for (char c : line) {
    if (c == '#') return false;
    if (c != ' ' && c != '\t') return true;
  }
  return false;
}

// The range is tested only after a successful parse. *out may hold an out-of-range value when this
// returns false.
bool id_field(const std::string& field, long long lo, long long hi, long long* out) {
  return parse_integer(field, out) && *out >= lo && *out <= hi;
}

struct Camera {
  long long id;
  CameraModel model;
  int width, height;
};

// Read from images.txt with listed false; read_points sets the mark when a track names the
// keypoint, and check_tracks looks for marks still missing.
struct Keypoint {
  double u, v;      // Zelkon's pixel convention
  long long point;  // COLMAP 3D point id, -1 for none
  bool listed;      // named by that point's track
};

struct Image {
  long long id;
  CameraPose pose;
  long long camera_id;
  std::string name;
  int line;  // of the image's first line, for messages
  std::vector<Keypoint> keypoints;
};

struct Point {
  long long id;
  double X[3];
};

bool read_cameras(const std::string& path, std::vector<Camera>* cameras, Failure* f) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines, f)) return false;
  for (std::size_t n = 0; n < lines.size(); n++) {
    if (!is_data(lines[n])) continue;
    const int line = static_cast<int>(n) + 1;
    const std::vector<std::string> fields = split_fields(lines[n]);
    if (fields.size() < 4)
      return fail(f, path, line, "truncated line (CAMERA_ID MODEL WIDTH HEIGHT PARAMS[])");
    Camera c;
    long long w, h;
    if (!id_field(fields[0], 0, INT_MAX, &c.id))
      return fail(f, path, line, "the camera id is not an integer in [0, 2^31)");
    // The count comes from the model's name and must be known before the fields are counted:
    // OPENCV takes 8, so its line has 4 + 8 = 12 fields.
    const int count = detail::colmap_parameter_count(fields[1]);
    if (count == 0) return fail(f, path, line, "unknown camera model '" + fields[1] + "'");
    if (!id_field(fields[2], 1, INT_MAX, &w) || !id_field(fields[3], 1, INT_MAX, &h))
      return fail(f, path, line, "the width and height must be positive integers");
    if (static_cast<int>(fields.size()) - 4 != count)
      return fail(f, path, line,
                  fields[1] + " takes " + std::to_string(count) + " parameters, the line has " +
                      std::to_string(fields.size() - 4));
    std::vector<double> params(count);
    for (int i = 0; i < count; i++)
      if (!parse_double(fields[4 + i], &params[i]) || !std::isfinite(params[i]))
        return fail(f, path, line, "camera parameter " + std::to_string(i + 1) +
                                       " is not a finite number");
    const char* why = "";
    if (!detail::camera_from_colmap(fields[1], params, &c.model, &why))
      return fail(f, path, line, std::string("invalid camera: ") + why);
    c.width = static_cast<int>(w);
    c.height = static_cast<int>(h);
    // Compared with the cameras read so far, so the message points at the second definition.
    for (const Camera& o : *cameras)
      if (o.id == c.id)
        return fail(f, path, line, "camera id " + fields[0] + " is defined twice");
    cameras->push_back(c);
  }
  return true;
}

// Keypoints are stored in file order, including those without a 3D point, because a track names a
// keypoint by its position in this list.
bool read_keypoints(const std::string& path, int line, const std::string& text, Image* image,
                    Failure* f) {
  const std::vector<std::string> fields = split_fields(text);
  // An empty line gives no fields and passes as an image without 2D points; seven fields leave a
  // remainder of 1 and fail.
  if (fields.size() % 3 != 0)
    return fail(f, path, line, "the 2D point line must hold triples X Y POINT3D_ID");
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    Keypoint k;
    double x, y;
    if (!parse_double(fields[i], &x) || !parse_double(fields[i + 1], &y) || !std::isfinite(x) ||
        !std::isfinite(y))
      return fail(f, path, line,
                  "2D point " + std::to_string(i / 3) + " has a coordinate that is not a finite number");
    if (!id_field(fields[i + 2], -1, LLONG_MAX, &k.point))
      return fail(f, path, line,
                  "2D point " + std::to_string(i / 3) + ": POINT3D_ID must be -1 or an id");
    // From here on the coordinates are in Zelkon's convention: a COLMAP x of 100.5 becomes 100.
    k.u = x - detail::kColmapPixelOffset;
    k.v = y - detail::kColmapPixelOffset;
    k.listed = false;
    image->keypoints.push_back(k);
  }
  return true;
}

// Takes two lines per image, the pose and then the 2D points. The cameras must have been read
// already, since each image's camera id is looked up among them.
bool read_images(const std::string& path, const std::vector<Camera>& cameras,
                 std::vector<Image>* images, Failure* f) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines, f)) return false;
  for (std::size_t n = 0; n < lines.size(); n++) {
    if (!is_data(lines[n])) continue;
    const int line = static_cast<int>(n) + 1;
    const std::vector<std::string> fields = split_fields(lines[n]);
    if (fields.size() < 10)
      return fail(f, path, line,
                  "truncated image line (IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME)");
    if (fields.size() > 10)
      return fail(f, path, line, "text after the image name (names hold no white space)");
    Image im;
    im.line = line;
    if (!id_field(fields[0], 0, INT_MAX, &im.id))
      return fail(f, path, line, "the image id is not an integer in [0, 2^31)");
    double v[7];
    for (int i = 0; i < 7; i++)
      if (!parse_double(fields[1 + i], &v[i]) || !std::isfinite(v[i]))
        return fail(f, path, line, "the pose holds a value that is not a finite number");
    const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    // Allows for rounding in the text: 0.71 0.71 0 0 has length 1.004 and passes. A zero
    // quaternion fails, and so does a length that overflowed to infinity. Written as a negation so
    // that NaN would fail too.
    if (!(norm > 0.5 && norm < 2))
      return fail(f, path, line, "the quaternion QW QX QY QZ is not of unit length");
    // Scaled back to unit length, so the rounding let through above does not reach the rotation.
    const double q[4] = {v[0] / norm, v[1] / norm, v[2] / norm, v[3] / norm};
    detail::rotation_of_quaternion(q, im.pose.R);
    for (int i = 0; i < 3; i++) im.pose.t[i] = v[4 + i];
    if (!id_field(fields[8], 0, INT_MAX, &im.camera_id))
      return fail(f, path, line, "the camera id is not an integer in [0, 2^31)");
    if (std::none_of(cameras.begin(), cameras.end(),
                     [&](const Camera& c) { return c.id == im.camera_id; }))
      return fail(f, path, line, "camera id " + fields[8] + " is not in cameras.txt");
    im.name = fields[9];
    if (!detail::valid_image_name(im.name))
      return fail(f, path, line, "the image name holds a control character");
    // Ids must be unique because tracks refer to images by id; names are held to the same rule.
    for (const Image& o : *images) {
      if (o.id == im.id) return fail(f, path, line, "image id " + fields[0] + " is defined twice");
      if (o.name == im.name)
        return fail(f, path, line, "image name " + im.name + " is used twice");
    }
    // The next line holds the image's 2D points (empty when it has none).
    if (n + 1 >= lines.size())
      return fail(f, path, line, "the image's 2D point line is missing");
    // Steps over the 2D point line so the loop does not take it for another image. It is used
    // without asking is_data, because here a blank line has a meaning.
    n++;
    if (!read_keypoints(path, line + 1, lines[n], &im, f)) return false;
    images->push_back(std::move(im));
  }
  return true;
}

// Needs the keypoints of read_images: track elements are checked against them and mark them as
// listed. A point with no track elements is accepted.
bool read_points(const std::string& path, std::vector<Image>* images,
                 std::vector<Point>* points, Failure* f) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines, f)) return false;
  // Positions in the images as read from the file. They hold only until read_model sorts the
  // images.
  std::map<long long, int> image_index;
  for (std::size_t i = 0; i < images->size(); i++) image_index[(*images)[i].id] = static_cast<int>(i);
  std::map<long long, int> seen;
  for (std::size_t n = 0; n < lines.size(); n++) {
    if (!is_data(lines[n])) continue;
    const int line = static_cast<int>(n) + 1;
    const std::vector<std::string> fields = split_fields(lines[n]);
    // Eight fixed fields, then pairs: 12 fields make a track of two elements, 11 leave half a pair
    // and fail.
    if (fields.size() < 8 || (fields.size() - 8) % 2 != 0)
      return fail(f, path, line,
                  "malformed point line (POINT3D_ID X Y Z R G B ERROR, then IMAGE_ID "
                  "POINT2D_IDX pairs)");
    Point p;
    if (!id_field(fields[0], 0, LLONG_MAX, &p.id))
      return fail(f, path, line, "the point id is not a non-negative integer");
    // emplace inserts nothing when the id is already there, which is how a duplicate shows.
    if (!seen.emplace(p.id, line).second)
      return fail(f, path, line, "point id " + fields[0] + " is defined twice");
    for (int i = 0; i < 3; i++)
      if (!parse_double(fields[1 + i], &p.X[i]) || !std::isfinite(p.X[i]))
        return fail(f, path, line, "the point holds a coordinate that is not a finite number");
    for (int i = 0; i < 3; i++) {
      long long rgb;
      if (!id_field(fields[4 + i], 0, 255, &rgb))
        return fail(f, path, line, "the colour must be three integers in [0, 255]");
    }
    // Like the colour, the error is checked but not stored: Point keeps just the id and the
    // position.
    double error;
    if (!parse_double(fields[7], &error)) return fail(f, path, line, "the error is not a number");
    for (std::size_t k = 8; k < fields.size(); k += 2) {
      long long image_id, index;
      if (!parse_integer(fields[k], &image_id) || !image_index.count(image_id))
        return fail(f, path, line, "track element names image " + fields[k] +
                                       ", which images.txt does not define");
      Image& im = (*images)[image_index[image_id]];
      // For an image without keypoints the upper bound is -1, so no index is accepted.
      if (!id_field(fields[k + 1], 0, static_cast<long long>(im.keypoints.size()) - 1, &index))
        return fail(f, path, line, "track element names 2D point " + fields[k + 1] +
                                       " of image " + fields[k] + ", which it does not have");
      Keypoint& kp = im.keypoints[index];
      // Also refuses a keypoint that names no 3D point: its -1 never equals a point id, which is
      // at least 0.
      if (kp.point != p.id)
        return fail(f, path, line, "track element names 2D point " + fields[k + 1] +
                                       " of image " + fields[k] +
                                       ", which images.txt gives another 3D point");
      // Point ids are unique and the keypoint names this point, so an earlier mark can only come
      // from this same track.
      if (kp.listed)
        return fail(f, path, line, "track lists 2D point " + fields[k + 1] + " of image " +
                                       fields[k] + " twice");
      kp.listed = true;
    }
    points->push_back(p);
  }
  return true;
}

// Every 2D point that names a 3D point must be in that point's track.
bool check_tracks(const std::string& path, const std::vector<Image>& images, Failure* f) {
  // The other direction of the check in read_points, which went from tracks to keypoints. It has
  // to wait until all points are read, since only then is a missing mark final. The message gives
  // im.line + 1, the line of the 2D points.
  for (const Image& im : images)
    for (std::size_t k = 0; k < im.keypoints.size(); k++)
      if (im.keypoints[k].point >= 0 && !im.keypoints[k].listed)
        return fail(f, path, im.line + 1,
                    "2D point " + std::to_string(k) + " names 3D point " +
                        std::to_string(im.keypoints[k].point) +
                        ", whose track in points3D.txt does not list it");
  return true;
}

// Works on local lists and assigns *out as the last step, so a failure on the way leaves the
// caller's model as it was.
bool read_model(const std::string& folder, ColmapModel* out, Failure* f) {
  // "scene" and "scene/" both give "scene/cameras.txt"; an empty folder gives plain "cameras.txt",
  // in the current directory.
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::vector<Camera> cameras;
  std::vector<Image> images;
  std::vector<Point> points;
  if (!read_cameras(base + "cameras.txt", &cameras, f)) return false;
  if (!read_images(base + "images.txt", cameras, &images, f)) return false;
  if (!read_points(base + "points3D.txt", &images, &points, f)) return false;
  if (!check_tracks(base + "images.txt", images, f)) return false;

  // Indices in the model follow ascending ids, whatever the order in the files. Sorting comes
  // after read_points, which relies on the unsorted positions, and before the index maps below,
  // which need the final ones.
  std::sort(cameras.begin(), cameras.end(), [](const Camera& a, const Camera& b) { return a.id < b.id; });
  std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.id < b.id; });
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.id < b.id; });
  // From a COLMAP id to its index in the model: with cameras 7 and 3 in the file, 3 maps to 0 and
  // 7 to 1.
  std::map<long long, int> camera_index, point_index;
  for (std::size_t i = 0; i < cameras.size(); i++) camera_index[cameras[i].id] = static_cast<int>(i);
  for (std::size_t i = 0; i < points.size(); i++) point_index[points[i].id] = static_cast<int>(i);

  ColmapModel m;
  BundleProblem& p = m.problem;
  for (const Camera& c : cameras) {
    p.cameras.push_back(c.model);
    // The cast loses nothing, since camera ids were limited to INT_MAX on reading; the same holds
    // for the image ids below.
    m.camera_ids.push_back(static_cast<int>(c.id));
    m.camera_widths.push_back(c.width);
    m.camera_heights.push_back(c.height);
  }
  for (std::size_t i = 0; i < images.size(); i++) {
    const Image& im = images[i];
    p.poses.push_back(im.pose);
    // The id is sure to be found, because read_images refused images whose camera is not defined.
    p.image_camera.push_back(camera_index[im.camera_id]);
    m.image_ids.push_back(static_cast<int>(im.id));
    m.image_names.push_back(im.name);
    // Observations come out grouped by image, in keypoint order. Keypoints without a 3D point are
    // dropped here; for the others check_tracks has made sure that the point exists, so the lookup
    // cannot insert a false index 0.
    for (const Keypoint& k : im.keypoints)
      if (k.point >= 0)
        p.observations.push_back({static_cast<int>(i), point_index[k.point], k.u, k.v});
  }
  for (const Point& pt : points) {
    // Three coordinates per point in one flat array: point i starts at 3 * i and its id is
    // point_ids[i].
    p.points.insert(p.points.end(), pt.X, pt.X + 3);
    m.point_ids.push_back(pt.id);
  }
  *out = std::move(m);
  return true;
}

}  // namespace

// error may be null when the caller wants no message, and it is not written on success.
bool read_colmap_text(const std::string& folder, ColmapModel& model, std::string* error) {
  Failure f;
  // Running out of memory is reported like a malformed file, as a failure of the folder as a
  // whole; other exceptions pass through to the caller.
  try {
    if (read_model(folder, &model, &f)) return true;
  } catch (const std::bad_alloc&) {
    f = Failure{folder, 0, "not enough memory to read the model"};
  }
  if (error)
    *error = f.line > 0 ? f.file + ":" + std::to_string(f.line) + ": " + f.what
                        : f.file + ": " + f.what;
  return false;
}

}  // namespace Zelkon
