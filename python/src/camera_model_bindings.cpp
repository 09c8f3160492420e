// zelkon.Camera: the camera models of the double-precision layer (pinhole, OpenCV's
// radial-tangential model, OpenCV's fisheye), with OpenCV's parameter meaning and order.
// Other bindings take a Camera through the keyword `camera=`.
#include <zelkon/camera_model.h>

#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

using Zelkon::CameraModel;
using Zelkon::CameraModelType;

// make_camera accepts just the types listed here. A new model needs an entry, and its name and
// parameter order added by hand to the error text below and to the class help.
constexpr CameraModelType kTypes[] = {CameraModelType::Pinhole, CameraModelType::OpenCV,
                                      CameraModelType::OpenCVFisheye};

// Names are compared exactly, so "pinhole" in lower case falls through to the final error. The
// number of parameters is checked before the constructor gets a bare pointer, which carries no
// length.
CameraModel make_camera(const std::string& model, const py::object& params_obj) {
  for (CameraModelType type : kTypes) {
    if (model != CameraModel::type_name(type)) continue;
    const int count = CameraModel::parameter_count(type);
    // Going by the list in the message below, OPENCV takes 9 values, so a calibration with four
    // distortion coefficients (8 values) is refused, not padded with a zero k3.
    Array params = as_shape(params_obj, "params", {count});
    const CameraModel cam(type, params.data());
    // Bad values are read from valid() after construction, so this test must come before the
    // camera is handed to Python.
    if (!cam.valid()) throw py::value_error(std::string("Camera: ") + cam.error());
    return cam;
  }
  throw py::value_error("Camera: model must be \"PINHOLE\" (fx, fy, cx, cy), \"OPENCV\" (fx, fy, "
                        "cx, cy, k1, k2, p1, p2, k3) or \"OPENCV_FISHEYE\" (fx, fy, cx, cy, k1, "
                        "k2, k3, k4), got \"" + model + "\"");
}

}  // namespace

// The properties have no setters and the lambdas take the camera by const reference, so Python
// cannot change a camera once built. project and unproject rely on this when they read it without
// the GIL.
void bind_camera_model(py::module_& m) {
  py::class_<CameraModel>(m, "Camera",
                          "A camera model: camera-frame points (x = R X + t, +z forward) to "
                          "pixels and back.\n\n"
                          "Camera(model, params) with model \"PINHOLE\" (fx, fy, cx, cy), "
                          "\"OPENCV\" (fx, fy, cx, cy, k1, k2, p1, p2, k3) or \"OPENCV_FISHEYE\" "
                          "(fx, fy, cx, cy, k1, k2, k3, k4): the parameters of OpenCV's K and "
                          "distCoeffs (or fisheye D) in OpenCV's order, so a calibration carries "
                          "over unchanged. Refused parameters (NaN, infinity, a focal length "
                          "that is not positive) raise ValueError.")
      .def(py::init(&make_camera), py::arg("model"), py::arg("params"))
      .def_property_readonly("model",
                             [](const CameraModel& c) { return std::string(CameraModel::type_name(c.type())); })
      .def_property_readonly("params",
                             [](const CameraModel& c) {
                               // A fresh copy, so editing the returned array leaves the camera as
                               // it was.
                               return new_vector(c.params(), CameraModel::parameter_count(c.type()));
                             })
      .def_property_readonly("valid_limit", &CameraModel::valid_limit,
                             "Edge of the valid field: the largest tan(angle) from the axis for "
                             "OPENCV, the largest angle (radians) for OPENCV_FISHEYE; inf when "
                             "the model never folds.")
      .def(
          "project",
          [](const CameraModel& c, const py::object& points_obj) {
            py::ssize_t n = 0;
            // A min_rows of 0 lets an empty (0, 3) array through, which gives a (0, 2) result.
            Array points = as_rows(points_obj, "points", 3, 0, &n);
            py::array_t<double> out({n, static_cast<py::ssize_t>(2)});
            // Both pointers are fetched while the GIL is held; points and out keep the buffers
            // alive until the loop ends.
            const double* in = points.data();
            double* px = out.mutable_data();
            {
              py::gil_scoped_release release;
              // Row i = 2 reads in[6] to in[8] and writes px[4] and px[5]. The index is a
              // py::ssize_t because 3 * i passes INT_MAX well before n reaches its limit.
              for (py::ssize_t i = 0; i < n; i++) c.project(in + 3 * i, px + 2 * i);
            }
            return out;
          },
          py::arg("points"),
          "(N, 3) camera-frame points to (N, 2) pixels; NaN rows for points outside the valid "
          "field (behind the camera for PINHOLE and OPENCV, beyond the model's fold).")
      .def(
          "unproject",
          [](const CameraModel& c, const py::object& pixels_obj) {
            py::ssize_t n = 0;
            Array pixels = as_rows(pixels_obj, "pixels", 2, 0, &n);
            py::array_t<double> out({n, static_cast<py::ssize_t>(3)});
            const double* in = pixels.data();
            double* b = out.mutable_data();
            {
              py::gil_scoped_release release;
              // The strides are swapped relative to project: row 2 reads in[4] and in[5] and
              // writes b[6] to b[8].
              for (py::ssize_t i = 0; i < n; i++) c.unproject(in + 2 * i, b + 3 * i);
            }
            return out;
          },
          py::arg("pixels"),
          "(N, 2) pixels to (N, 3) unit bearings in the camera frame; NaN rows for pixels "
          "that no point of the valid field reaches. Distorting models invert to 1e-10 px.")
      .def("__repr__", [](const CameraModel& c) {
        std::string s = std::string("Camera(\"") + CameraModel::type_name(c.type()) + "\", [";
        // Python's float repr is the shortest text that reads back as the same double, where
        // std::to_string would keep six decimals. A pinhole camera prints as Camera("PINHOLE",
        // [500.0, 500.0, 320.0, 240.0]).
        for (int i = 0; i < CameraModel::parameter_count(c.type()); i++)
          s += (i ? ", " : "") + py::repr(py::float_(c.params()[i])).cast<std::string>();
        return s + "])";
      });
}

}  // namespace zelkon_python
