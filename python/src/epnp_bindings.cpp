#include <zelkon/epnp.h>
#include <zelkon/pano_epnp.h>

#include <cmath>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

struct EpnpPose {
  py::array_t<double> R;  // (3, 3): camera point = R X + t
  py::array_t<double> t;  // (3,)
  double error;           // mean reprojection error (pixels) or angular error (radians)
};

EpnpPose pose_result(const double R[3][3], const double t[3], double error) {
  return {new_matrix(&R[0][0], 3, 3), new_vector(t, 3), error};
}

// compute_pose without the GIL; with fewer than four correspondences error is NaN.
template <typename Estimator>
EpnpPose compute(Estimator& e) {
  double R[3][3] = {{0}}, t[3] = {0};
  double error;
  {
    py::gil_scoped_release release;
    error = e.compute_pose(R, t);
  }
  return pose_result(R, t, error);
}

int count_of(py::ssize_t n) {
  if (n > 100000000) throw py::value_error("too many points");
  return static_cast<int>(n);
}

}  // namespace

void bind_epnp(py::module_& m) {
  py::class_<EpnpPose>(m, "EpnpPose", "A pose from EPnP: camera coordinates R X + t.")
      .def_readonly("R", &EpnpPose::R)
      .def_readonly("t", &EpnpPose::t)
      .def_readonly("error", &EpnpPose::error,
                    "Mean reprojection error in pixels (epnp) or mean angle in radians (pano_epnp).");

  m.def("epnp",
        [](const py::object& world_obj, const py::object& image_obj, double fx, double fy,
           double cx, double cy) {
          py::ssize_t n = 0, k = 0;
          Array world = as_rows(world_obj, "world_points", 3, 4, &n);
          Array image = as_rows(image_obj, "image_points", 2, 4, &k);
          require_same_count(n, "world_points", k, "image_points");
          Zelkon::Epnp e;
          e.set_internal_parameters(cx, cy, fx, fy);
          e.set_maximum_number_of_correspondences(count_of(n));
          const double* w = world.data();
          const double* p = image.data();
          for (py::ssize_t i = 0; i < n; i++)
            e.add_correspondence(w[3 * i], w[3 * i + 1], w[3 * i + 2], p[2 * i], p[2 * i + 1]);
          return compute(e);
        },
        py::arg("world_points"), py::arg("image_points"), py::arg("fx"), py::arg("fy"),
        py::arg("cx"), py::arg("cy"),
        "Pose of a pinhole camera looking along +z from n >= 4 world points (n, 3) and their "
        "pixels (n, 2): u = cx + fx x / z, v = cy + fy y / z (Epnp). Planar targets work from "
        "either side.");

  m.def("pano_epnp",
        [](const py::object& world_obj, const py::object& bearing_obj) {
          py::ssize_t n = 0, k = 0;
          Array world = as_rows(world_obj, "world_points", 3, 4, &n);
          Array bearings = as_rows(bearing_obj, "bearings", 3, 4, &k);
          require_same_count(n, "world_points", k, "bearings");
          Zelkon::ZPanoEPnP e;
          e.set_maximum_number_of_correspondences(count_of(n));
          const double* w = world.data();
          const double* b = bearings.data();
          for (py::ssize_t i = 0; i < n; i++)
            e.add_correspondence(w[3 * i], w[3 * i + 1], w[3 * i + 2], b[3 * i], b[3 * i + 1],
                                 b[3 * i + 2]);
          return compute(e);
        },
        py::arg("world_points"), py::arg("bearings"),
        "Pose of a panoramic camera from n >= 4 world points (n, 3) and camera-frame bearings "
        "(n, 3), which may point anywhere, behind the camera too (ZPanoEPnP).");

  py::class_<Zelkon::Epnp>(m, "Epnp", "The pinhole EPnP estimator object.")
      .def(py::init<>())
      .def("set_internal_parameters", &Zelkon::Epnp::set_internal_parameters, py::arg("uc"),
           py::arg("vc"), py::arg("fu"), py::arg("fv"))
      .def("set_maximum_number_of_correspondences",
           &Zelkon::Epnp::set_maximum_number_of_correspondences, py::arg("n"))
      .def("reset_correspondences", &Zelkon::Epnp::reset_correspondences)
      .def("add_correspondence", &Zelkon::Epnp::add_correspondence, py::arg("X"), py::arg("Y"),
           py::arg("Z"), py::arg("u"), py::arg("v"))
      .def("compute_pose", &compute<Zelkon::Epnp>,
           "The pose; with fewer than four correspondences error is NaN and R, t are zero.");

  py::class_<Zelkon::ZPanoEPnP>(m, "ZPanoEPnP", "The panoramic EPnP estimator object.")
      .def(py::init<>())
      .def("set_maximum_number_of_correspondences",
           &Zelkon::ZPanoEPnP::set_maximum_number_of_correspondences, py::arg("n"))
      .def("reset_correspondences", &Zelkon::ZPanoEPnP::reset_correspondences)
      .def("add_correspondence", &Zelkon::ZPanoEPnP::add_correspondence, py::arg("X"),
           py::arg("Y"), py::arg("Z"), py::arg("bx"), py::arg("by"), py::arg("bz"))
      .def("compute_pose", &compute<Zelkon::ZPanoEPnP>,
           "The pose; with fewer than four correspondences error is NaN and R, t are zero.");
}

}  // namespace zelkon_python
