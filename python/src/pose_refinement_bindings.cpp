// refine_absolute_pose and refine_absolute_pose_bearings: the pose of a camera looking along
// +z (x = R X + t), refined against pixels (of a pinhole camera, or of any zelkon.Camera) or
// bearings.
#include <zelkon/camera_model.h>
#include <zelkon/pose_refinement.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// What Python gets from a successful refinement. The success flag and message of the C++ result
// are not carried over, because result_of turns a failure into an exception.
struct PoseRefinement {
  py::array_t<double> R;  // (3, 3)
  py::array_t<double> t;  // (3,)
  int iterations;
  double initial_cost, final_cost, rms;
  int unobserved;
};

// The match is exact and case-sensitive: 'huber' is accepted, 'Huber' raises ValueError. A new
// loss needs a line here and its name in the two messages that list the choices.
Zelkon::RobustLoss loss_named(const std::string& name) {
  if (name == "none") return Zelkon::RobustLoss::None;
  if (name == "huber") return Zelkon::RobustLoss::Huber;
  if (name == "cauchy") return Zelkon::RobustLoss::Cauchy;
  throw py::value_error("loss must be 'none', 'huber' or 'cauchy', got '" + name + "'");
}

// The keyword options, each read by name (TypeError for a wrong type, ValueError out of range).
Zelkon::PoseRefinementOptions options_of(const py::object& max_iterations,
                                         const py::object& loss, const py::object& loss_scale,
                                         const py::object& function_tolerance,
                                         const py::object& parameter_tolerance) {
  // All five options are overwritten below, so for these the defaults Python callers get are the
  // ones in the py::arg lists, not those of the C++ struct.
  Zelkon::PoseRefinementOptions o;
  // Zero is let through here; a negative count is out of range.
  o.max_iterations = int_arg(max_iterations, "max_iterations", 0, INT_MAX);
  // Tested before the cast so that a value such as None raises a TypeError naming the argument; a
  // failed pybind11 cast would surface as a RuntimeError without it.
  if (!py::isinstance<py::str>(loss))
    throw py::type_error("loss must be 'none', 'huber' or 'cauchy', got " + type_name(loss));
  o.loss = loss_named(loss.cast<std::string>());
  // These three are only converted to double here. No range is given, so judging their values is
  // left to the library.
  o.loss_scale = double_arg(loss_scale, "loss_scale");
  o.function_tolerance = double_arg(function_tolerance, "function_tolerance");
  o.parameter_tolerance = double_arg(parameter_tolerance, "parameter_tolerance");
  return o;
}

// Checks the shapes only; whether R is a rotation is for the library to decide, and its refusal
// comes back through result_of.
Zelkon::CameraPose pose_of(const py::object& R_obj, const py::object& t_obj) {
  const Array R = as_shape(R_obj, "R", {3, 3});
  const Array t = as_shape(t_obj, "t", {3});
  Zelkon::CameraPose p;
  // Unpacks the row-major array: i = 5 goes to row 1, column 2.
  for (int i = 0; i < 9; i++) p.R[i / 3][i % 3] = R.data()[i];
  for (int i = 0; i < 3; i++) p.t[i] = t.data()[i];
  return p;
}

// The points and observations, as many rows each; n must fit the library's int.
int count_of(py::ssize_t n, const char* a, py::ssize_t k, const char* b) {
  // Equal counts are required first, so the one size test that follows covers both arrays.
  require_same_count(n, a, k, b);
  // Must come before the cast, which would otherwise turn a larger count into a wrong int.
  if (n > INT_MAX)
    throw py::value_error(std::string(a) + " may have at most " + std::to_string(INT_MAX) +
                          " rows");
  return static_cast<int>(n);
}

// Every refinement ends here, after the GIL has been taken back, because it creates numpy arrays.
// The pose is read only once success is known.
PoseRefinement result_of(const Zelkon::PoseRefinementResult& r) {
  // A refusal (bad input, or a start that cannot observe a point) says why.
  if (!r.success) throw py::value_error(r.message);
  return PoseRefinement{new_matrix(&r.pose.R[0][0], 3, 3), new_vector(r.pose.t, 3), r.iterations,
                        r.initial_cost, r.final_cost, r.rms, r.unobserved};
}

// The camera of refine_absolute_pose: camera= or all four intrinsics, never both. Returns
// the Camera, or null when the intrinsics are given.
const Zelkon::CameraModel* camera_or_intrinsics(const py::object& camera,
                                                const py::object (&k)[4], double (&values)[4]) {
  // The same order as k and values; the three are matched by index alone, so they must change
  // together.
  static const char* const names[4] = {"fx", "fy", "cx", "cy"};
  // Sorts the names into two lists for the messages: with only fx and cx passed, given is "fx=,
  // cx=" and missing is "fy=, cy=".
  std::string given, missing;
  for (int i = 0; i < 4; i++) {
    std::string& list = k[i].is_none() ? missing : given;
    list += std::string(list.empty() ? "" : ", ") + names[i] + "=";
  }
  // The camera is looked at first. A single intrinsic beside it is enough for a refusal, so
  // neither source silently wins over the other.
  if (!camera.is_none()) {
    // Checking the type first gives a TypeError that names the argument and the type received,
    // before the cast below relies on it.
    if (!py::isinstance<Zelkon::CameraModel>(camera))
      throw py::type_error("refine_absolute_pose: camera must be a zelkon.Camera, got " +
                           type_name(camera));
    if (!given.empty())
      throw py::type_error("refine_absolute_pose: give either camera= or fx=, fy=, cx=, cy=, "
                           "not both (got camera= and " + given + ")");
    // The pointer refers to the object inside the Python camera and owns nothing, so the caller
    // must keep that Python object alive while using it. On this path values is left untouched.
    return &camera.cast<const Zelkon::CameraModel&>();
  }
  // Reached only without a camera, so any gap is an error; passing nothing at all lists all four
  // names as missing.
  if (!missing.empty())
    throw py::type_error("refine_absolute_pose: give camera= (a zelkon.Camera) or all of fx=, "
                         "fy=, cx=, cy= (missing " + missing + ")");
  // Conversion waits until all four are known to be present, so a forgotten one is reported as
  // missing and not as None of the wrong type. The null return tells the caller to use values.
  for (int i = 0; i < 4; i++) values[i] = double_arg(k[i], names[i]);
  return nullptr;
}

}  // namespace

// Registers the result type first, then the two functions that return it. They share the start
// pose, the options and the result handling, and differ in their observations and camera.
void bind_pose_refinement(py::module_& m) {
  py::class_<PoseRefinement>(m, "PoseRefinement",
                             "A refined pose, x_camera = R X + t (the camera looks along +z).")
      .def_readonly("R", &PoseRefinement::R, "(3, 3) rotation, world to camera.")
      .def_readonly("t", &PoseRefinement::t, "(3,) translation; the centre is -R.T @ t.")
      .def_readonly("iterations", &PoseRefinement::iterations)
      .def_readonly("initial_cost", &PoseRefinement::initial_cost,
                    "1/2 sum rho(|r_i|^2) at the start (rho of the chosen loss).")
      .def_readonly("final_cost", &PoseRefinement::final_cost, "The same at the result.")
      .def_readonly("rms", &PoseRefinement::rms,
                    "Root mean square residual at the result (pixels or radians, no loss), "
                    "over the points that have one.")
      .def_readonly("unobserved", &PoseRefinement::unobserved,
                    "With camera=: the points the camera cannot image at the result (no "
                    "residual there); 0 otherwise.");

  m.def(
      "refine_absolute_pose",
      [](const py::object& world_obj, const py::object& image_obj, const py::object& R_obj,
         const py::object& t_obj, const py::object& fx, const py::object& fy,
         const py::object& cx, const py::object& cy, const py::object& camera_obj,
         const py::object& max_iterations, const py::object& loss,
         const py::object& loss_scale, const py::object& function_tolerance,
         const py::object& parameter_tolerance) {
        // Must follow the order fx, fy, cx, cy that camera_or_intrinsics expects; f then comes
        // back in the same order.
        const py::object k[4] = {fx, fy, cx, cy};
        // The zeros are only a filler and are never used as intrinsics: f is read only when camera
        // is null, and then all four have been set.
        double f[4] = {0, 0, 0, 0};
        // Settled before the arrays are read, so a wrong choice of camera is reported first. The
        // camera_obj argument keeps the object behind the pointer alive for the whole call.
        const Zelkon::CameraModel* camera = camera_or_intrinsics(camera_obj, k, f);
        py::ssize_t n = 0, rows = 0;
        // At least three rows are needed. Both Array objects stay in scope through the solve,
        // because the library reads their buffers directly.
        const Array world = as_rows(world_obj, "world_points", 3, 3, &n);
        const Array image = as_rows(image_obj, "image_points", 2, 3, &rows);
        const int count = count_of(n, "world_points", rows, "image_points");
        const Zelkon::CameraPose start = pose_of(R_obj, t_obj);
        // The last step that reads Python objects; from here to result_of only C++ values and raw
        // buffers are used.
        const Zelkon::PoseRefinementOptions o = options_of(
            max_iterations, loss, loss_scale, function_tolerance, parameter_tolerance);
        Zelkon::PoseRefinementResult r;
        {
          // Covers the solve alone. The braces give the GIL back before result_of makes arrays or
          // throws.
          py::gil_scoped_release release;
          // The two overloads differ only in the camera. The pinhole one takes fx, fy, cx, cy, a
          // different order from the EPnP estimator's cx, cy, fx, fy.
          r = camera ? Zelkon::refine_absolute_pose(count, world.data(), image.data(), *camera,
                                                    start, o)
                     : Zelkon::refine_absolute_pose(count, world.data(), image.data(), f[0],
                                                    f[1], f[2], f[3], start, o);
        }
        return result_of(r);
      },
      py::arg("world_points"), py::arg("image_points"), py::arg("R"), py::arg("t"),
      py::kw_only(), py::arg("fx") = py::none(), py::arg("fy") = py::none(),
      py::arg("cx") = py::none(), py::arg("cy") = py::none(), py::arg("camera") = py::none(),
      py::arg("max_iterations") = 50, py::arg("loss") = "none", py::arg("loss_scale") = 1.0,
      py::arg("function_tolerance") = 1e-10, py::arg("parameter_tolerance") = 1e-10,
      "Refine the pose (R, t) of a camera looking along +z (x = R X + t) against "
      "world_points (n, 3) and image_points (n, 2) in pixels, n >= 3. The camera is either "
      "fx, fy, cx, cy (a pinhole: pixels (fx x0/x2 + cx, fy x1/x2 + cy)) or camera=, a "
      "zelkon.Camera, whose pixels are those of the distorted image (an OpenCV calibration "
      "used unchanged); give one of the two (TypeError otherwise). With camera=, points the "
      "model cannot image at a pose (behind the camera, beyond its fold) have no residual "
      "there; PoseRefinement.unobserved counts them at the result. Levenberg-Marquardt with "
      "an analytic Jacobian; loss is 'none', 'huber' or 'cauchy' with loss_scale in pixels. "
      "Returns a PoseRefinement; refused input (NaN, fx or fy not positive, R not a rotation, "
      "fewer than 3 points the camera images at the start, ...) raises ValueError saying "
      "why.");

  // Takes no camera arguments, since bearings are already directions in the camera frame. As
  // residuals are in radians, the default loss_scale of 1.0 means one radian, about 57 degrees, so
  // a robust loss usually needs a much smaller value here than the same default suggests for
  // pixels.
  m.def(
      "refine_absolute_pose_bearings",
      [](const py::object& world_obj, const py::object& bearings_obj, const py::object& R_obj,
         const py::object& t_obj, const py::object& max_iterations, const py::object& loss,
         const py::object& loss_scale, const py::object& function_tolerance,
         const py::object& parameter_tolerance) {
        py::ssize_t n = 0, k = 0;
        const Array world = as_rows(world_obj, "world_points", 3, 3, &n);
        // Three columns here, against two for pixels; the minimum of three rows is the same.
        const Array bearings = as_rows(bearings_obj, "bearings", 3, 3, &k);
        const int count = count_of(n, "world_points", k, "bearings");
        const Zelkon::CameraPose start = pose_of(R_obj, t_obj);
        const Zelkon::PoseRefinementOptions o = options_of(
            max_iterations, loss, loss_scale, function_tolerance, parameter_tolerance);
        Zelkon::PoseRefinementResult r;
        {
          // As in refine_absolute_pose, the arrays, start pose and options were all read
          // beforehand, so the solve needs nothing from Python.
          py::gil_scoped_release release;
          r = Zelkon::refine_absolute_pose_bearings(count, world.data(), bearings.data(), start,
                                                    o);
        }
        return result_of(r);
      },
      py::arg("world_points"), py::arg("bearings"), py::arg("R"), py::arg("t"), py::kw_only(),
      py::arg("max_iterations") = 50, py::arg("loss") = "none", py::arg("loss_scale") = 1.0,
      py::arg("function_tolerance") = 1e-10, py::arg("parameter_tolerance") = 1e-10,
      "Refine the pose (R, t), x = R X + t, against world_points (n, 3) and bearings (n, 3) "
      "in the camera frame (any non-zero length), n >= 3. The residual is the angle between "
      "each bearing and R X + t, in radians, well defined in every direction; loss_scale is "
      "in radians. Returns a PoseRefinement; refused input raises ValueError saying why.");
}

}  // namespace zelkon_python
