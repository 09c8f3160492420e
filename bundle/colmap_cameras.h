#pragma once
// COLMAP's camera models and Zelkon's: names, parameter lists, and the one place where
// COLMAP's pixel convention meets Zelkon's. COLMAP puts the centre of the top-left pixel at
// (0.5, 0.5), OpenCV and Zelkon at (0, 0): a COLMAP pixel coordinate is Zelkon's plus
// kColmapPixelOffset. read_colmap_text and write_colmap_text apply it, to the principal point
// here and to the 2D points there; nothing else in the library does.

#include <string>
#include <vector>

#include "zelkon/camera_model.h"

namespace Zelkon {
namespace detail {

constexpr double kColmapPixelOffset = 0.5;

// The model named `name` with COLMAP's parameters (principal point in COLMAP's convention).
// On failure returns false with why set to a static string.
bool camera_from_colmap(const std::string& name, const std::vector<double>& params,
                        CameraModel* camera, const char** why);
// COLMAP's name and parameters of a model; false (why set) when COLMAP has no such model.
bool camera_to_colmap(const CameraModel& camera, std::string* name, std::vector<double>* params,
                      const char** why);
// The number of parameters COLMAP gives the model `name`; 0 when COLMAP has none or Zelkon
// does not read it.
int colmap_parameter_count(const std::string& name);

}  // namespace detail
}  // namespace Zelkon
