#include <zelkon/abs_orien.h>
#include <zelkon/p3p.h>
#include <zelkon/point_set.h>

#include <cstring>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

using Zelkon::Point3;

// Rows of an (n, 3) array narrowed to the library's single-precision points.
std::vector<Point3<float>> float_points(const Array& a, py::ssize_t n) {
  std::vector<Point3<float>> out;
  out.reserve(n);
  const double* d = a.data();
  for (py::ssize_t i = 0; i < n; i++)
    out.emplace_back(static_cast<float>(d[3 * i]), static_cast<float>(d[3 * i + 1]),
                     static_cast<float>(d[3 * i + 2]));
  return out;
}

struct AbsoluteOrientation {
  double scale;
  py::array_t<double> R;           // (3, 3): target ~ scale * R * source + t
  py::array_t<double> t;           // (3,)
  py::array_t<double> quaternion;  // (4,) (w, x, y, z) of R, rotation v -> q v q*
  py::array_t<double> residuals;   // (n, 3) target - (scale R source + t)
  double rms;
};

struct P3PSolution {
  py::array_t<double> R;          // (3, 3) camera rotation: x_cam = R (X - C)
  py::array_t<double> C;          // (3,) camera centre
  py::array_t<double> distances;  // (3,) distances from C to the three points
};

template <typename Solver>
std::vector<P3PSolution> solve_p3p(const py::object& rays_obj, const py::object& points_obj,
                                   double tolerance) {
  Array rays = as_shape(rays_obj, "rays", {3, 3});
  Array points = as_shape(points_obj, "points", {3, 3});
  std::vector<P3PSolution> out;
  Solver solver(float_points(rays, 3), float_points(points, 3), tolerance);
  int count;
  {
    py::gil_scoped_release release;
    count = solver.Solve();
  }
  for (int i = 0; i < count; i++) {
    double R[3][3], C[3];
    if (!solver.GetPHRCHorn(i, R, C)) continue;
    out.push_back({new_matrix(&R[0][0], 3, 3), new_vector(C, 3),
                   new_vector(solver.solutions[i].data(), 3)});
  }
  return out;
}

}  // namespace

void bind_orientation(py::module_& m) {
  py::class_<AbsoluteOrientation>(m, "AbsoluteOrientation",
                                  "target ~ scale * R @ source + t, with its residuals.")
      .def_readonly("scale", &AbsoluteOrientation::scale)
      .def_readonly("R", &AbsoluteOrientation::R)
      .def_readonly("t", &AbsoluteOrientation::t)
      .def_readonly("quaternion", &AbsoluteOrientation::quaternion,
                    "(w, x, y, z); R turns v into q v q*.")
      .def_readonly("residuals", &AbsoluteOrientation::residuals)
      .def_readonly("rms", &AbsoluteOrientation::rms, "sqrt(sum of squared residuals / (n - 1)).");

  m.def("absolute_orientation",
        [](const py::object& source_obj, const py::object& target_obj, bool with_scale) {
          py::ssize_t n = 0, k = 0;
          Array source = as_rows(source_obj, "source", 3, 3, &n);
          Array target = as_rows(target_obj, "target", 3, 3, &k);
          require_same_count(n, "source", k, "target");
          if (n > 100000000) throw py::value_error("too many points");
          Zelkon::ZAbsOrien orient(with_scale);
          bool ok;
          {
            py::gil_scoped_release release;
            ok = orient.DoAbsOrien(Zelkon::ZPointSet(float_points(source, n), false),
                                   Zelkon::ZPointSet(float_points(target, n), false));
          }
          if (!ok)
            throw py::value_error("absolute_orientation: no solution (non-finite coordinates?)");
          std::vector<double> res(3 * n);
          for (py::ssize_t i = 0; i < n; i++) {
            res[3 * i] = orient.residuals[i].x;
            res[3 * i + 1] = orient.residuals[i].y;
            res[3 * i + 2] = orient.residuals[i].z;
          }
          return AbsoluteOrientation{orient.scale, new_matrix(&orient.rotation[0][0], 3, 3),
                                     new_vector(orient.translation, 3),
                                     new_vector(orient.quaternion, 4), new_matrix(res.data(), n, 3),
                                     orient.rms};
        },
        py::arg("source"), py::arg("target"), py::arg("with_scale") = true,
        "Similarity carrying source (n, 3) onto target (n, 3), n >= 3 (ZAbsOrien). "
        "Coordinates are narrowed to single precision, as in the C++ class.");

  py::class_<P3PSolution>(m, "P3PSolution", "One pose of a three-point problem.")
      .def_readonly("R", &P3PSolution::R, "(3, 3): camera-frame point = R (X - C).")
      .def_readonly("C", &P3PSolution::C, "(3,) camera centre.")
      .def_readonly("distances", &P3PSolution::distances, "(3,) distances to the three points.");

  m.def("p3p_fischler", &solve_p3p<Zelkon::ZFischlerSolver>, py::arg("rays"), py::arg("points"),
        py::arg("tolerance") = 1e-5,
        "Every pose that fits three camera-frame rays (3, 3) and three object points (3, 3), "
        "after Fischler (ZFischlerSolver, poses by absolute orientation).");
  m.def("p3p_grunert", &solve_p3p<Zelkon::ZGrunertSolver>, py::arg("rays"), py::arg("points"),
        py::arg("tolerance") = 1e-5, "The same after Grunert (ZGrunertSolver).");
}

}  // namespace zelkon_python
