// zelkon.Camera: the camera models of the double-precision layer, with OpenCV's parameter
// meaning and order. Other bindings take a Camera through the keyword `camera=`.
//
// The models are found through CameraModel::type_name and parameter_count, so a model that
// the library adds is a Camera model here without a change (its name, its parameter count).
// Only OpenCV's conventions need code of their own: OPENCV with four coefficients (eight
// parameters: the library's own eight-parameter form where it has one, k3 = 0 otherwise), and
// from_opencv's choice of model by the length of distCoeffs.
#include <zelkon/camera_model.h>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

using Zelkon::CameraModel;
using Zelkon::CameraModelType;

// Every model of the enumeration: the values from 0 to 63 that have parameters.
std::vector<CameraModelType> known_types() {
  std::vector<CameraModelType> out;
  for (int i = 0; i < 64; i++) {
    const auto type = static_cast<CameraModelType>(i);
    // A parameter count of 0 means no model has this value, so gaps in the enumeration are passed
    // over. A model numbered 64 or higher would be missed here, and so would also be missing from
    // type_named, the error texts and Camera.models.
    if (CameraModel::parameter_count(type) == 0) continue;
    out.push_back(type);
  }
  return out;
}

// The match is exact and case-sensitive. An unknown name gives nullopt instead of an exception,
// because rational_type uses the same lookup to ask whether a model exists at all.
std::optional<CameraModelType> type_named(const std::string& name) {
  for (CameraModelType type : known_types())
    if (name == CameraModel::type_name(type)) return type;
  return std::nullopt;
}

// The parameters of the models OpenCV users know by name; others by their count.
std::string parameter_text(CameraModelType type) {
  // Models are told apart by name, not by enumerator, so this compiles even against a library
  // whose enumeration lacks one of them. The text ends up both in the class docstring and in
  // make_camera's error for a wrong count.
  const std::string name = CameraModel::type_name(type);
  if (name == "PINHOLE") return "fx, fy, cx, cy";
  if (name == "OPENCV") return "fx, fy, cx, cy, k1, k2, p1, p2[, k3]";
  if (name == "OPENCV_FISHEYE") return "fx, fy, cx, cy, k1, k2, k3, k4";
  if (name == "FULL_OPENCV") return "fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6";
  return std::to_string(CameraModel::parameter_count(type)) + " parameters";
}

// Gives entries such as "PINHOLE" (fx, fy, cx, cy), joined by commas. The explicit std::string in
// the sum is needed, since two character pointers cannot be added.
std::string model_list() {
  std::string s;
  for (CameraModelType type : known_types())
    s += (s.empty() ? "" : ", ") + std::string("\"") + CameraModel::type_name(type) + "\" (" +
         parameter_text(type) + ")";
  return s;
}

// OpenCV's rational model (eight coefficients), once the library has it.
std::optional<CameraModelType> rational_type() { return type_named("FULL_OPENCV"); }

// Starts in lower case because make_camera and from_opencv each put their own prefix in front. It
// is used only when rational_type() finds nothing.
const char* kRationalMissing =
    "eight coefficients are OpenCV's rational model (k1, k2, p1, p2, k3, k4, k5, k6), which is "
    "not yet available in this version; a calibration without CALIB_RATIONAL_MODEL has five";

// params as a flat vector of numbers: an array of any of the vector shapes, or a list that
// mixes numbers and vectors ([fx, fy, cx, cy, *dist] with dist of shape (1, 5) unpacks into
// one row array).
Array flat_params(const py::object& params) {
  // Only a list or tuple can mix numbers and vectors; any other object goes straight to as_vector
  // below.
  if (py::isinstance<py::list>(params) || py::isinstance<py::tuple>(params)) {
    bool nested = false;
    for (const py::handle item : params)
      if (py::isinstance<py::array>(item) || py::isinstance<py::list>(item) ||
          py::isinstance<py::tuple>(item))
        nested = true;
    // One nested item is enough to send the whole sequence this way, plain numbers included. [800,
    // 800, 320, 240, [0.1, 0.01, 0, 0, 0]] gives 4 + 5 = 9 values.
    if (nested) {
      std::vector<double> flat;
      py::ssize_t index = 0;
      for (const py::handle item : params) {
        // The index goes into the name so that an error can point at the item that failed, such as
        // params[4].
        const std::string name = "params[" + std::to_string(index++) + "]";
        const Array a = as_double_array(item, name.c_str());
        flat.insert(flat.end(), a.data(), a.data() + a.size());
      }
      // flat is gone once this block ends, so the returned array must own its values and not refer
      // to the vector's memory.
      return Array::ensure(new_vector(flat.data(), static_cast<py::ssize_t>(flat.size())));
    }
  }
  py::ssize_t k = 0;
  return as_vector(params, "params", &k);
}

// A model of params.size() parameters (OPENCV: 8 or 9), through the library's counted
// constructor where it has one, padded with k3 = 0 otherwise.
template <class C = CameraModel>
C counted(CameraModelType type, std::vector<double> params) {
  // The test depends on the template parameter C so that the branch not taken is never
  // instantiated. With CameraModel written out in a plain function, both branches would have to
  // compile, and the three-argument call would fail where that constructor does not exist.
  if constexpr (std::is_constructible_v<C, CameraModelType, const double*, int>) {
    return C(type, params.data(), static_cast<int>(params.size()));
  } else {
    // This constructor gets a bare pointer and no length, so the vector must hold the type's full
    // count. Without the added k3, an OPENCV camera with eight values would be read one past the
    // end. params is taken by value, so the caller's vector does not grow.
    if (type == CameraModelType::OpenCV && params.size() == 8) params.push_back(0.0);
    return C(type, params.data());
  }
}

// Each way of making a Camera in Python ends here: the constructor, from_opencv and
// from_opencv_fisheye. The model is built first and then asked whether its numbers are acceptable,
// and the library's own message becomes the ValueError.
CameraModel checked(CameraModelType type, const std::vector<double>& params) {
  const CameraModel cam = counted(type, params);
  if (!cam.valid()) throw py::value_error(std::string("Camera: ") + cam.error());
  return cam;
}

// This model's parameter count: its own where the library keeps one (an eight-parameter
// OPENCV), its type's otherwise.
template <class C>
auto own_count(const C& c, int) -> decltype(c.parameter_count()) {
  // This overload exists only if the object has a parameter_count() without arguments; otherwise
  // the return type fails to form and the compiler drops it silently.
  return c.parameter_count();
}
template <class C>
int own_count(const C& c, long) {
  // The long parameter makes this the second choice: the literal 0 passed by count_of is an int,
  // so the overload above wins whenever it exists.
  return C::parameter_count(c.type());
}

CameraModel make_camera(const std::string& model, const py::object& params_obj) {
  const std::optional<CameraModelType> type = type_named(model);
  if (!type)
    throw py::value_error("Camera: model must be one of " + model_list() + ", got \"" + model +
                          "\"");
  const Array a = flat_params(params_obj);
  std::vector<double> params(a.data(), a.data() + a.size());
  // For OPENCV the type's count includes k3, so eight values differ from it and need the exception
  // below: 4 intrinsics plus k1, k2, p1, p2.
  const int count = CameraModel::parameter_count(*type);
  const int given = static_cast<int>(params.size());
  const bool four_coefficients = model == "OPENCV" && given == 8;  // k1, k2, p1, p2: k3 = 0
  // Twelve values, 4 intrinsics plus 8 coefficients, would fail the next check anyway. They are
  // caught first so that the message can name the rational model, or say that the library does not
  // have it.
  if (model == "OPENCV" && given == 12)
    throw py::value_error(rational_type()
                              ? "Camera: OPENCV takes 4 or 5 coefficients; for eight, use "
                                "\"FULL_OPENCV\" or Camera.from_opencv(K, dist)"
                              : std::string("Camera: OPENCV takes 4 or 5 distortion coefficients "
                                            "(k1, k2, p1, p2[, k3]); ") + kRationalMissing);
  // This check has to come before checked(), because the constructor may receive only a pointer
  // and could not notice a vector that is too short.
  if (given != count && !four_coefficients)
    throw py::value_error("Camera: \"" + model + "\" takes " +
                          (model == "OPENCV" ? std::string("8 or 9") : std::to_string(count)) +
                          " parameters (" + parameter_text(*type) + "), got " +
                          std::to_string(given) + " (params must have shape (" +
                          std::to_string(count) + ",))");
  return checked(*type, params);
}

// K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] as OpenCV gives it: fx, fy, cx, cy.
std::vector<double> intrinsics_of(const py::object& K_obj, const char* function) {
  const Array K = as_shape(K_obj, "K", {3, 3});
  const double* k = K.data();
  // k is read row by row, so k[1] is K[0, 1]. The comparison is exact and NaN also fails it, so a
  // tiny nonzero skew is refused and not dropped unnoticed.
  if (k[1] != 0.0)
    throw py::value_error(std::string(function) + ": K has skew (K[0, 1] = " +
                          std::to_string(k[1]) + "); the camera models have none");
  // The last row must be exactly 0, 0, 1: a K multiplied by 2 describes the same projection but is
  // refused, not rescaled.
  if (k[3] != 0.0 || k[6] != 0.0 || k[7] != 0.0 || k[8] != 1.0)
    throw py::value_error(std::string(function) + ": K must be [[fx, 0, cx], [0, fy, cy], "
                          "[0, 0, 1]] as OpenCV gives it");
  // Reorders from the matrix to the models' parameter order: [[800, 0, 320], [0, 810, 240], [0, 0,
  // 1]] gives 800, 810, 320, 240. Whether the focal lengths are acceptable is left to checked().
  return {k[0], k[4], k[2], k[5]};
}

CameraModel from_opencv(const py::object& K, const py::object& dist_obj) {
  std::vector<double> params = intrinsics_of(K, "Camera.from_opencv");
  if (dist_obj.is_none()) return checked(CameraModelType::Pinhole, params);
  py::ssize_t k = 0;
  const Array dist = as_vector(dist_obj, "dist", &k);
  const double* d = dist.data();
  // Coefficients past the fifth that are all zero change nothing: the five-coefficient model.
  py::ssize_t used = k;
  // With 14 values of which d[5] to d[13] are zero, used drops to 5 and the result is OPENCV. One
  // nonzero or NaN value among them keeps used at 14. Other lengths are not shortened, so 6 or 7
  // values reach the error at the end even if the extra ones are zero.
  if (k == 8 || k == 12 || k == 14) {
    bool zero = true;
    for (py::ssize_t i = 5; i < k; i++) zero = zero && d[i] == 0.0;
    if (zero) used = 5;
  }
  // An empty dist means no distortion, the same as None.
  if (used == 0) return checked(CameraModelType::Pinhole, params);
  if (used == 4 || used == 5) {
    // Gives 8 or 9 parameters; counted() deals with the shorter form.
    params.insert(params.end(), d, d + used);
    return checked(CameraModelType::OpenCV, params);
  }
  // Reached only when at least one of k4, k5, k6 is nonzero. OpenCV's order is also that of
  // FULL_OPENCV, so the eight values are copied as they stand.
  if (used == 8) {
    const std::optional<CameraModelType> rational = rational_type();
    if (!rational) throw py::value_error(std::string("Camera.from_opencv: ") + kRationalMissing);
    params.insert(params.end(), d, d + 8);
    return checked(*rational, params);
  }
  if (used == 12 || used == 14)
    throw py::value_error("Camera.from_opencv: " + std::to_string(used) +
                          " coefficients include OpenCV's thin-prism (s1 to s4)" +
                          (used == 14 ? std::string(" and tilt (tau_x, tau_y)") : "") +
                          " terms, which no camera model here has");
  throw py::value_error("Camera.from_opencv: dist must hold 4, 5 or 8 coefficients, OpenCV's "
                        "distCoeffs (k1, k2, p1, p2[, k3[, k4, k5, k6]]), or be None; got " +
                        std::to_string(k));
}

CameraModel from_opencv_fisheye(const py::object& K, const py::object& D_obj) {
  std::vector<double> params = intrinsics_of(K, "Camera.from_opencv_fisheye");
  py::ssize_t k = 0;
  const Array D = as_vector(D_obj, "D", &k);
  // Exactly four are required, and zeros are kept: a fisheye model with all coefficients zero is
  // still an equidistant projection, not a pinhole, so there is no shortcut to PINHOLE as in
  // from_opencv.
  if (k != 4)
    throw py::value_error("Camera.from_opencv_fisheye: D must hold the four coefficients of "
                          "cv2.fisheye (k1, k2, k3, k4), got " + std::to_string(k));
  params.insert(params.end(), D.data(), D.data() + 4);
  return checked(CameraModelType::OpenCVFisheye, params);
}

// params, dist and __repr__ all take their length from here, so they never read more values than
// the camera itself holds.
int count_of(const CameraModel& c) { return own_count(c, 0); }

}  // namespace

void bind_camera_model(py::module_& m) {
  // The model list comes from the library at run time, so the text cannot be one literal. Being
  // static, the string outlives this call and the pointer handed to pybind11 stays valid.
  static const std::string doc =
      "A camera model: camera-frame points (x = R X + t, +z forward) to pixels and back.\n\n"
      "Camera(model, params) with model " + model_list() + ": the parameters of OpenCV's K "
      "and distCoeffs (or fisheye D) in OpenCV's order, so a calibration carries over "
      "unchanged. OPENCV takes four or five coefficients, as OpenCV does (k3 = 0 when four). "
      "params may be any vector, or a list such as [fx, fy, cx, cy, *dist] with dist as "
      "cv2.calibrateCamera returns it. Camera.from_opencv(K, dist) and "
      "Camera.from_opencv_fisheye(K, D) take OpenCV's arrays directly. Refused parameters "
      "(NaN, infinity, a focal length that is not positive) raise ValueError.";
  py::class_<CameraModel> camera(m, "Camera", doc.c_str());
  // The models this library has, as (name, number of parameters) pairs.
  py::list models;
  // Uses the same known_types() as the name lookup, so the names listed are the ones the
  // constructor accepts. The count is the type's full one; OPENCV also accepts one fewer.
  for (CameraModelType type : known_types())
    models.append(py::make_tuple(CameraModel::type_name(type), CameraModel::parameter_count(type)));
  camera.attr("models") = py::tuple(models);
  // make_camera serves as the constructor, so its ValueErrors reach Python and no object is
  // created when it throws.
  camera.def(py::init(&make_camera), py::arg("model"), py::arg("params"))
      .def_static("from_opencv", &from_opencv, py::arg("K"), py::arg("dist") = py::none(),
                  "The camera of an OpenCV calibration: K (3, 3) as cv2.calibrateCamera "
                  "returns it (no skew) and dist, its distCoeffs of shape (k,), (1, k) or "
                  "(k, 1): 4 or 5 coefficients give OPENCV, None or none PINHOLE; 8, 12 or 14 "
                  "whose coefficients past the fifth are zero give OPENCV too.")
      .def_static("from_opencv_fisheye", &from_opencv_fisheye, py::arg("K"), py::arg("D"),
                  "The camera of a cv2.fisheye calibration: K (3, 3) and D (k1, k2, k3, k4) of "
                  "shape (4,), (1, 4) or (4, 1), as OPENCV_FISHEYE.")
      .def_property_readonly("model",
                             [](const CameraModel& c) { return std::string(CameraModel::type_name(c.type())); })
      .def_property_readonly("params",
                             [](const CameraModel& c) { return new_vector(c.params(), count_of(c)); })
      .def_property_readonly("K",
                             [](const CameraModel& c) {
                               // The reverse of intrinsics_of. It relies on the model's parameters
                               // starting with fx, fy, cx, cy, and so does dist, which skips the
                               // first four.
                               const double* p = c.params();
                               const double K[9] = {p[0], 0, p[2], 0, p[1], p[3], 0, 0, 1};
                               return new_matrix(K, 3, 3);
                             },
                             "(3, 3) OpenCV camera matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]].")
      .def_property_readonly("dist",
                             [](const CameraModel& c) {
                               // PINHOLE gives 4 - 4 = 0 values. An OPENCV camera made from four
                               // coefficients gives four where the library keeps the shorter form,
                               // and five with k3 = 0 where counted() padded it.
                               return new_vector(c.params() + 4, count_of(c) - 4);
                             },
                             "The distortion coefficients in OpenCV's order (distCoeffs, or the "
                             "fisheye D); empty for PINHOLE.")
      .def_property_readonly("valid_limit", &CameraModel::valid_limit,
                             "Edge of the valid field: the largest tan(angle) from the axis for "
                             "OPENCV, the largest angle (radians) for OPENCV_FISHEYE; inf when "
                             "the model never folds.")
      .def(
          "project",
          [](const CameraModel& c, const py::object& points_obj) {
            py::ssize_t n = 0;
            Array points = as_rows(points_obj, "points", 3, 0, &n);
            // The array starts uninitialised, so the loop must write both values of each row. The
            // NaN rows come from project itself; nothing is filled in here.
            py::array_t<double> out({n, static_cast<py::ssize_t>(2)});
            // Both pointers are fetched before the GIL is released, since the array objects may
            // not be touched without it.
            const double* in = points.data();
            double* px = out.mutable_data();
            {
              // The loop works on plain doubles only, so other Python threads can run during a
              // large batch. points and out keep the memory alive, and the inner block ends before
              // the return so that the GIL is held again when out is handed back.
              py::gil_scoped_release release;
              for (py::ssize_t i = 0; i < n; i++) c.project(in + 3 * i, px + 2 * i);
            }
            return out;
          },
          py::arg("points"),
          "(N, 3) camera-frame points (or (N, 1, 3), or interleaved (3N,)) to (N, 2) pixels; "
          "NaN rows for points outside the valid field (behind the camera for PINHOLE and "
          "OPENCV, beyond the model's fold).")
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
              // Same scheme as project with the widths swapped: two values read and three written
              // per row, so the offsets are 2 * i and 3 * i.
              for (py::ssize_t i = 0; i < n; i++) c.unproject(in + 2 * i, b + 3 * i);
            }
            return out;
          },
          py::arg("pixels"),
          "(N, 2) pixels (or (N, 1, 2), or interleaved (2N,)) to (N, 3) unit bearings in the "
          "camera frame; NaN rows for pixels that no point of the valid field reaches. "
          "Distorting models invert to 1e-10 px.")
      .def("__repr__", [](const CameraModel& c) {
        std::string s = std::string("Camera(\"") + CameraModel::type_name(c.type()) + "\", [";
        // Python's own float repr gives the shortest digits that read back to the same double,
        // where std::to_string would stop at six decimals. The text, such as Camera("PINHOLE",
        // [800.0, 810.0, 320.0, 240.0]), is therefore a constructor call that rebuilds the camera.
        for (int i = 0; i < count_of(c); i++)
          s += (i ? ", " : "") + py::repr(py::float_(c.params()[i])).cast<std::string>();
        return s + "])";
      });
}

}  // namespace zelkon_python
