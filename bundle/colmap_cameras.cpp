#include "bundle/colmap_cameras.h"

#include "bundle/camera_adapter.h"

namespace Zelkon {
namespace detail {

namespace {

// COLMAP's models that Zelkon has, with COLMAP's parameter counts. COLMAP's OPENCV has no k3;
// Zelkon's OPENCV holds it as a ninth parameter, zero here.
struct ColmapCamera {
  const char* name;
  CameraModelType type;
  int colmap_count;
};
constexpr ColmapCamera kCameras[] = {
    {"PINHOLE", CameraModelType::Pinhole, 4},
    {"OPENCV", CameraModelType::OpenCV, 8},
    {"OPENCV_FISHEYE", CameraModelType::OpenCVFisheye, 8},
};

const ColmapCamera* find(const std::string& name) {
  for (const ColmapCamera& c : kCameras)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

int colmap_parameter_count(const std::string& name) {
  const ColmapCamera* c = find(name);
  return c ? c->colmap_count : 0;
}

bool camera_from_colmap(const std::string& name, const std::vector<double>& params,
                        CameraModel* camera, const char** why) {
  const ColmapCamera* c = find(name);
  if (!c) {
    *why = "unknown camera model";
    return false;
  }
  if (static_cast<int>(params.size()) != c->colmap_count) {
    *why = "wrong number of camera parameters for the model";
    return false;
  }
  double p[kMaxCameraParameters] = {};
  for (std::size_t i = 0; i < params.size(); i++) p[i] = params[i];
  // Every model orders focal length(s), cx, cy; all three here have two focal lengths.
  p[2] -= kColmapPixelOffset;
  p[3] -= kColmapPixelOffset;
  *camera = CameraModel(c->type, p);
  if (!camera->valid()) {
    *why = camera->error();
    return false;
  }
  return true;
}

bool camera_to_colmap(const CameraModel& camera, std::string* name, std::vector<double>* params,
                      const char** why) {
  const ColmapCamera* c = nullptr;
  for (const ColmapCamera& k : kCameras)
    if (k.type == camera.type()) c = &k;
  if (!c) {
    *why = "a camera model that COLMAP does not have";
    return false;
  }
  const int count = camera_parameter_count(camera);
  for (int i = c->colmap_count; i < count; i++)
    if (camera.params()[i] != 0.0) {
      *why = "an OPENCV camera with k3, which COLMAP's OPENCV model does not have";
      return false;
    }
  params->assign(camera.params(), camera.params() + c->colmap_count);
  const int focal = camera_focal_count(camera);
  (*params)[focal] += kColmapPixelOffset;
  (*params)[focal + 1] += kColmapPixelOffset;
  *name = c->name;
  return true;
}

}  // namespace detail
}  // namespace Zelkon
