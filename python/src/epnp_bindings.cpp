/*
 * Offers EPnP to Python in two forms, for pinhole pixels and for panoramic bearings. The functions
 * check whole arrays, fill a local estimator and solve at once; the classes keep an estimator
 * between calls, so correspondences can be added one by one. Both forms end in compute, which
 * solves without the GIL and packs the pose into an EpnpPose. The class form goes through
 * Estimating, whose enter must come before any use of the C++ object, because another thread may
 * be solving with it.
 */
#include <zelkon/epnp.h>
#include <zelkon/pano_epnp.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// The most correspondences an EPnP object stores (both classes): beyond it the C++ classes
// store nothing more, without a word, so the bindings refuse more.
constexpr RowLimit kEpnpLimit{INT_MAX / 36,
                              "the most correspondences an EPnP object stores, INT_MAX / 36"};

// Holds numpy arrays, so it may only be created, copied or destroyed while the GIL is held.
struct EpnpPose {
  py::array_t<double> R;  // (3, 3): camera point = R X + t
  py::array_t<double> t;  // (3,)
  double error;           // mean reprojection error (pixels) or angular error (radians)
};

// compute_pose without the GIL. Where the library determines no pose (it then writes
// nothing and returns NaN), R, t and error are all NaN.
template <typename Estimator>
EpnpPose compute(Estimator& e) {
  // The outputs start as NaN, so a call that writes nothing still leaves defined values to return.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double R[3][3] = {{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}, t[3] = {nan, nan, nan};
  double error;
  {
    // The inner block ends the release before any numpy array is made below; creating Python
    // objects without the GIL is undefined behaviour.
    py::gil_scoped_release release;
    error = e.compute_pose(R, t);
  }
  // The error alone decides whether there is a pose. Overwriting R and t again keeps the three
  // consistent: a NaN error never comes with finite numbers in R or t.
  if (std::isnan(error)) {
    for (auto& row : R)
      for (double& x : row) x = nan;
    for (double& x : t) x = nan;
  }
  return {new_matrix(&R[0][0], 3, 3), new_vector(t, 3), error};
}

// The estimator objects as Python sees them: the C++ object, the number stored (so that a
// correspondence past the limit is refused rather than dropped) and a flag that refuses a
// second call while compute_pose runs without the GIL.
template <typename Estimator>
struct Estimating {
  Estimator e;
  // Counts the calls that passed add since the last reset; it is kept here and not read from the
  // estimator.
  int stored = 0;
  // A plain bool is enough because it is read and written only while the GIL is held: pose sets it
  // before compute releases the GIL and clears it after compute has taken it back.
  bool busy = false;

  // Refuses instead of waiting, so a second thread gets a RuntimeError at once. Each method that
  // touches e calls this first.
  void enter() {
    if (busy) throw std::runtime_error("this estimator is computing a pose in another thread");
  }
  // Call it just before e.add_correspondence. It throws before anything changes, so a refused
  // point leaves both the count and the estimator as they were. With 59,652,322 stored one more is
  // accepted; the next call is refused.
  void add() {
    enter();
    if (stored >= kEpnpLimit.max)
      throw py::value_error("the estimator holds " + std::to_string(stored) +
                            " correspondences, the limit (" + kEpnpLimit.reason + ")");
    stored++;
  }
  EpnpPose pose() {
    enter();
    busy = true;
    // Clears the flag from a destructor, so an exception out of compute cannot leave the estimator
    // locked for good. It also runs only after the return value has been built.
    struct Clear {
      bool& b;
      ~Clear() { b = false; }
    } clear{busy};
    return compute(e);
  }
  // Sets room only and leaves the stored count alone. The upper bound is the same one that add
  // enforces.
  void reserve(const py::object& n) {
    enter();
    e.set_maximum_number_of_correspondences(int_arg(n, "n", 0, kEpnpLimit.max));
  }
  // Both resets belong together: if stored kept its old value, add would refuse points too early.
  void reset() {
    enter();
    e.reset_correspondences();
    stored = 0;
  }
};

using PinholeObject = Estimating<Zelkon::Epnp>;
using PanoramicObject = Estimating<Zelkon::ZPanoEPnP>;

}  // namespace

// The result type is registered first, so the signatures pybind11 writes for the functions below
// show its Python name.
void bind_epnp(py::module_& m) {
  py::class_<EpnpPose>(m, "EpnpPose",
                       "A pose from EPnP: a world point X has camera coordinates R X + t.")
      .def_readonly("R", &EpnpPose::R, "(3, 3) rotation; NaN where no pose is determined.")
      .def_readonly("t", &EpnpPose::t, "(3,) translation, in the units of the world points.")
      .def_readonly("error", &EpnpPose::error,
                    "Mean reprojection error in pixels (epnp) or mean angle in radians "
                    "(pano_epnp); NaN where no pose is determined.");

  m.def("epnp",
        [](const py::object& world_obj, const py::object& image_obj, const py::object& fx,
           const py::object& fy, const py::object& cx, const py::object& cy) {
          py::ssize_t n = 0, k = 0;
          // Each array needs at least four rows and may not pass the limit, so bad input is
          // refused before an estimator exists.
          Array world = as_rows(world_obj, "world_points", 3, 4, &n, kEpnpLimit);
          Array image = as_rows(image_obj, "image_points", 2, 4, &k, kEpnpLimit);
          require_same_count(n, "world_points", k, "image_points");
          Zelkon::Epnp e;
          // The C++ order is cx, cy, fx, fy, while Python takes fx, fy, cx, cy. All four are
          // doubles, so a mix-up would compile and give wrong poses.
          e.set_internal_parameters(double_arg(cx, "cx"), double_arg(cy, "cy"),
                                    double_arg(fx, "fx"), double_arg(fy, "fy"));
          // The cast cannot overflow because as_rows was given kEpnpLimit.
          e.set_maximum_number_of_correspondences(static_cast<int>(n));
          const double* w = world.data();
          const double* p = image.data();
          // The strides differ: point 2 takes w[6] to w[8] but p[4] and p[5]. No count is kept, as
          // n is already within the limit.
          for (py::ssize_t i = 0; i < n; i++)
            e.add_correspondence(w[3 * i], w[3 * i + 1], w[3 * i + 2], p[2 * i], p[2 * i + 1]);
          // The estimator is local to this call and no other thread can reach it, so the busy flag
          // is not needed.
          return compute(e);
        },
        py::arg("world_points"), py::arg("image_points"), py::kw_only(), py::arg("fx"),
        py::arg("fy"), py::arg("cx"), py::arg("cy"),
        "Pose of a pinhole camera from n >= 4 world points (n, 3) and their pixels (n, 2) "
        "(Epnp).\n\n"
        "Convention: camera coordinates x = R X + t, camera looking along +z, pixels "
        "u = cx + fx x0 / x2, v = cy + fy x1 / x2 (OpenCV's camera: rvec = Rodrigues(R), "
        "tvec = t). The intrinsics are keyword-only, in pixels. error is the mean "
        "reprojection error in pixels. Planar targets work from either side. Where no pose "
        "is determined (collinear points, for one), R, t and error are NaN. At most "
        "59,652,323 points.");

  m.def("pano_epnp",
        [](const py::object& world_obj, const py::object& bearing_obj) {
          // Follows the same steps as epnp, but the observations have three columns and there are
          // no intrinsics to set.
          py::ssize_t n = 0, k = 0;
          Array world = as_rows(world_obj, "world_points", 3, 4, &n, kEpnpLimit);
          Array bearings = as_rows(bearing_obj, "bearings", 3, 4, &k, kEpnpLimit);
          require_same_count(n, "world_points", k, "bearings");
          Zelkon::ZPanoEPnP e;
          e.set_maximum_number_of_correspondences(static_cast<int>(n));
          const double* w = world.data();
          const double* b = bearings.data();
          for (py::ssize_t i = 0; i < n; i++)
            e.add_correspondence(w[3 * i], w[3 * i + 1], w[3 * i + 2], b[3 * i], b[3 * i + 1],
                                 b[3 * i + 2]);
          return compute(e);
        },
        py::arg("world_points"), py::arg("bearings"),
        "Pose of a panoramic camera from n >= 4 world points (n, 3) and camera-frame bearings "
        "(n, 3) (ZPanoEPnP).\n\n"
        "Convention: camera coordinates x = R X + t; a bearing is any non-zero vector along "
        "x, of any length, and may point anywhere, behind the camera too. error is the mean "
        "angle between observed and predicted bearings, in radians. Where no pose is "
        "determined, R, t and error are NaN. At most 59,652,323 points.");

  // Python's Epnp is the Estimating wrapper, not the bare C++ class, so a method added here must
  // call enter or add before it uses o.e.
  py::class_<PinholeObject>(m, "Epnp",
                            "The pinhole EPnP estimator object (camera coordinates R X + t, "
                            "camera looking along +z, pixels).")
      .def(py::init<>())
      .def("set_internal_parameters",
           [](PinholeObject& o, double fx, double fy, double cx, double cy) {
             // The busy check comes first, since changing the intrinsics during a solve would be a
             // data race. The arguments are then reordered as in epnp.
             o.enter();
             o.e.set_internal_parameters(cx, cy, fx, fy);
           },
           py::kw_only(), py::arg("fx"), py::arg("fy"), py::arg("cx"), py::arg("cy"),
           "Focal lengths and principal point in pixels, keyword-only: "
           "u = cx + fx x0 / x2, v = cy + fy x1 / x2.")
      .def("set_maximum_number_of_correspondences", &PinholeObject::reserve, py::arg("n"),
           "Makes room for n correspondences, 0 <= n <= 59,652,323.")
      .def("reset_correspondences", &PinholeObject::reset)
      .def_readwrite("_stored", &PinholeObject::stored, "correspondences stored (internal)")
      .def("add_correspondence",
           [](PinholeObject& o, double X, double Y, double Z, double u, double v) {
             o.add();
             o.e.add_correspondence(X, Y, Z, u, v);
           },
           py::arg("X"), py::arg("Y"), py::arg("Z"), py::arg("u"), py::arg("v"),
           "A world point and its pixel; past 59,652,323 correspondences, ValueError.")
      .def("compute_pose", &PinholeObject::pose,
           "The pose; where none is determined (fewer than four correspondences, for one), "
           "R, t and error are NaN.");

  py::class_<PanoramicObject>(m, "ZPanoEPnP",
                              "The panoramic EPnP estimator object (camera coordinates "
                              "R X + t, bearings of any length, radians).")
      .def(py::init<>())
      .def("set_maximum_number_of_correspondences", &PanoramicObject::reserve, py::arg("n"),
           "Makes room for n correspondences, 0 <= n <= 59,652,323.")
      .def("reset_correspondences", &PanoramicObject::reset)
      .def_readwrite("_stored", &PanoramicObject::stored, "correspondences stored (internal)")
      .def("add_correspondence",
           [](PanoramicObject& o, double X, double Y, double Z, double bx, double by, double bz) {
             // The count goes up first; if add throws, the bearing is not stored.
             o.add();
             o.e.add_correspondence(X, Y, Z, bx, by, bz);
           },
           py::arg("X"), py::arg("Y"), py::arg("Z"), py::arg("bx"), py::arg("by"), py::arg("bz"),
           "A world point and its camera-frame bearing; past 59,652,323 correspondences, "
           "ValueError.")
      .def("compute_pose", &PanoramicObject::pose,
           "The pose; where none is determined (fewer than four correspondences, for one), "
           "R, t and error are NaN.");
}

}  // namespace zelkon_python
