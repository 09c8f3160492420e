/*
 * Binds two kinds of orientation from point data: the similarity between two point sets, and the
 * camera poses that fit three rays and three points. Each function checks its arrays with the GIL
 * held, solves without it, and then packs the numbers into a result struct of numpy arrays. The
 * similarity stays in double precision and raises when the solve fails. The three-point path
 * narrows its input to float and returns a list, which may be empty.
 */
#include <zelkon/abs_orien.h>
#include <zelkon/absolute_orientation.h>
#include <zelkon/p3p.h>
#include <zelkon/point_set.h>

#include <cstring>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

using Zelkon::Point3;

// Rows of an (n, 3) array narrowed to the library's single-precision points.
std::vector<Point3<float>> float_points(const Array& a, py::ssize_t n) {
  // The caller must make sure that a holds n rows of three, as nothing is checked here; solve_p3p
  // passes 3 after as_shape has required (3, 3).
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

// One body serves both solvers, which need the same constructor, Solve, GetPHRCHorn and solutions.
// It returns only the solutions that yield a pose.
template <typename Solver>
std::vector<P3PSolution> solve_p3p(const py::object& rays_obj, const py::object& points_obj,
                                   double tolerance) {
  Array rays = as_shape(rays_obj, "rays", {3, 3});
  Array points = as_shape(points_obj, "points", {3, 3});
  std::vector<P3PSolution> out;
  Solver solver(float_points(rays, 3), float_points(points, 3), tolerance);
  int count;
  {
    // The solver already holds its points, so no Python object is needed until the poses are
    // packed below.
    py::gil_scoped_release release;
    count = solver.Solve();
  }
  for (int i = 0; i < count; i++) {
    double R[3][3], C[3];
    // A solution without a pose is left out, so a position in the list need not be the solver's
    // index: if solution 1 of 0, 1 and 2 fails, the list holds 0 and 2. A count of 0 gives an
    // empty list.
    if (!solver.GetPHRCHorn(i, R, C)) continue;
    // The distances are taken at the same i as the pose, which keeps the two paired even after a
    // skip.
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
        [](const py::object& source_obj, const py::object& target_obj,
           const py::object& with_scale_obj) {
          // Read before the arrays because it sets their minimum size: three points with scale,
          // two without.
          const bool with_scale = bool_arg(with_scale_obj, "with_scale");
          py::ssize_t n = 0, k = 0;
          Array source = as_rows(source_obj, "source", 3, with_scale ? 3 : 2, &n);
          Array target = as_rows(target_obj, "target", 3, with_scale ? 3 : 2, &k);
          require_same_count(n, "source", k, "target");
          // Keeps the later cast to int in range; at the limit 3 * n is 300,000,000, which fits as
          // well.
          if (n > 100000000) throw py::value_error("too many points");
          const double* src = source.data();
          const double* dst = target.data();
          Zelkon::AbsoluteOrientationResult r;
          std::vector<double> res(3 * n);
          {
            // The source and target arrays stay in scope, so src and dst remain valid while other
            // threads run. The residual loop is inside the block too, as it uses only plain
            // memory.
            py::gil_scoped_release release;
            r = Zelkon::absolute_orientation(static_cast<int>(n), src, dst, with_scale);
            // Residuals target - (scale R source + t), in double precision.
            for (py::ssize_t i = 0; r.success && i < n; i++)
              for (int j = 0; j < 3; j++) {
                // With scale 2, R the identity and t = (1, 0, 0), source (1, 2, 3) maps to (3, 4,
                // 6); a target of (3.5, 4, 6) leaves the residual (0.5, 0, 0).
                const double* p = src + 3 * i;
                res[3 * i + j] = dst[3 * i + j] - (r.scale * (r.R[j][0] * p[0] + r.R[j][1] * p[1] +
                                                              r.R[j][2] * p[2]) +
                                                   r.t[j]);
              }
          }
          // A failed solve skips the residual loop, so nothing computed so far is returned; the
          // library's own message becomes the ValueError.
          if (!r.success)
            throw py::value_error(std::string("absolute_orientation: ") + r.message);
          return AbsoluteOrientation{r.scale, new_matrix(&r.R[0][0], 3, 3), new_vector(r.t, 3),
                                     new_vector(r.quaternion, 4), new_matrix(res.data(), n, 3),
                                     r.rms};
        },
        py::arg("source"), py::arg("target"), py::arg("with_scale") = true,
        "Similarity carrying source (n, 3) onto target (n, 3): target ~ scale * R @ source + t, "
        "n >= 3 (2 without scale), in double precision (Zelkon::absolute_orientation). "
        "Raises ValueError naming the reason when the input is refused (non-finite "
        "coordinates, coincident points).");

  py::class_<P3PSolution>(m, "P3PSolution", "One pose of a three-point problem.")
      .def_readonly("R", &P3PSolution::R, "(3, 3): camera-frame point = R (X - C).")
      .def_readonly("C", &P3PSolution::C, "(3,) camera centre.")
      .def_readonly("distances", &P3PSolution::distances, "(3,) distances to the three points.");

  // The tolerance is a plain double here, so pybind11 converts it, and the vector of solutions
  // reaches Python as a list.
  m.def("p3p_fischler", &solve_p3p<Zelkon::ZFischlerSolver>, py::arg("rays"), py::arg("points"),
        py::arg("tolerance") = 1e-5,
        "Every pose that fits three camera-frame rays (3, 3) and three object points (3, 3), "
        "after Fischler (ZFischlerSolver, poses by absolute orientation).");
  m.def("p3p_grunert", &solve_p3p<Zelkon::ZGrunertSolver>, py::arg("rays"), py::arg("points"),
        py::arg("tolerance") = 1e-5, "The same after Grunert (ZGrunertSolver).");
}

}  // namespace zelkon_python
