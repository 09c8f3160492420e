/*
 * Translates camera models to and from COLMAP's name and parameter list. Reading looks the name
 * up, checks the parameter count, moves the principal point by the pixel offset and lets the built
 * model judge its own validity; writing runs the same steps backwards. Both directions find the
 * principal point right after the focal lengths, so its index follows the model's focal count.
 */
#include "bundle/colmap_cameras.h"

#include "bundle/camera_adapter.h"

namespace Zelkon {
namespace detail {

namespace {

// COLMAP's parameter count of each model Zelkon has; the names are the same. COLMAP's OPENCV
// is Zelkon's eight-parameter OPENCV.
int colmap_count(CameraModelType type) {
  return type == CameraModelType::OpenCV ? 8 : CameraModel::parameter_count(type);
}

}  // namespace

int colmap_parameter_count(const std::string& name) {
  // Left unset when the name is unknown, so it is read only after a successful lookup.
  CameraModelType type;
  return CameraModel::type_from_name(name.c_str(), &type) ? colmap_count(type) : 0;
}

bool camera_from_colmap(const std::string& name, const std::vector<double>& params,
                        CameraModel* camera, const char** why) {
  CameraModelType type;
  if (!CameraModel::type_from_name(name.c_str(), &type)) {
    *why = "unknown camera model";
    return false;
  }
  const int count = colmap_count(type);
  if (static_cast<int>(params.size()) != count) {
    *why = "wrong number of camera parameters for the model";
    return false;
  }
  double p[kMaxCameraParameters] = {};
  for (int i = 0; i < count; i++) p[i] = params[i];
  // Built just to ask for the focal count: with one focal length the principal point starts at
  // p[1], with two at p[2].
  const CameraModel shape(type, p, count);
  const int focal = shape.focal_count();
  p[focal] -= kColmapPixelOffset;
  p[focal + 1] -= kColmapPixelOffset;
  *camera = CameraModel(type, p, count);
  // *camera is already overwritten here, so after a failure it holds the invalid model.
  if (!camera->valid()) {
    *why = camera->error();
    return false;
  }
  return true;
}

bool camera_to_colmap(const CameraModel& camera, std::string* name, std::vector<double>* params,
                      const char** why) {
  CameraModelType type = camera.type();
  const int count = camera.parameter_count();
  if (count == 0 || !camera.valid()) {
    *why = "an invalid camera model";
    return false;
  }
  params->assign(camera.params(), camera.params() + count);
  // Nine-parameter OPENCV (with k3): COLMAP's FULL_OPENCV with k4 = k5 = k6 = 0 projects the same.
  if (type == CameraModelType::OpenCV && count == 9) {
    type = CameraModelType::FullOpenCV;
    // The nine values keep their places and zeros fill the rest of the longer list.
    params->resize(CameraModel::parameter_count(type), 0.0);
  }
  const int focal = camera.focal_count();
  (*params)[focal] += kColmapPixelOffset;
  (*params)[focal + 1] += kColmapPixelOffset;
  *name = CameraModel::type_name(type);
  return true;
}

}  // namespace detail
}  // namespace Zelkon
