// The C++ classes themselves, for callers who want the objects rather than the functions.
// Their methods keep the C++ names; arrays go in and out as numpy arrays.
#include <zelkon/abs_orien.h>
#include <zelkon/p3p.h>
#include <zelkon/point_set.h>

#include <sstream>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

using Zelkon::Point3;

// Narrows the rows of a numpy argument to single-precision points in a vector of its own, so the
// solvers never look into the numpy buffer. The name is only for error messages. The 0 given to
// as_rows asks for no minimum number of rows, so short and empty inputs reach the C++ classes.
std::vector<Point3<float>> points_of(const py::object& obj, const char* name) {
  py::ssize_t n = 0;
  Array a = as_rows(obj, name, 3, 0, &n);
  std::vector<Point3<float>> out;
  out.reserve(n);
  // Rows are contiguous triples: row 2 is read from elements 6, 7 and 8. The explicit casts drop
  // digits beyond float precision, so 1234567.89 becomes 1234567.875; coordinates with large
  // offsets lose detail here.
  for (py::ssize_t i = 0; i < n; i++)
    out.emplace_back(static_cast<float>(a.data()[3 * i]), static_cast<float>(a.data()[3 * i + 1]),
                     static_cast<float>(a.data()[3 * i + 2]));
  return out;
}

// The way back for rays and objectPoints. Widening float to double is exact, so Python sees the
// narrowed values the solver works with, not the ones the caller passed.
py::array_t<double> points_array(const std::vector<Point3<float>>& pts) {
  std::vector<double> d;
  d.reserve(3 * pts.size());
  for (const auto& p : pts) {
    d.push_back(p.x());
    d.push_back(p.y());
    d.push_back(p.z());
  }
  return new_matrix(d.data(), static_cast<py::ssize_t>(pts.size()), 3);
}

// Both solvers share one constructor form and one Solve, so a single template keeps their Python
// interfaces the same. It adds only these two; the rest comes from the ZP3PSolver base.
template <typename Solver>
void bind_solver(py::class_<Solver, Zelkon::ZP3PSolver>& c) {
  c.def(py::init([](const py::object& rays, const py::object& points, double tolerance) {
          return Solver(points_of(rays, "rays"), points_of(points, "points"), tolerance);
        }),
        py::arg("rays"), py::arg("points"), py::arg("tolerance") = 1e-5,
        "Rays (camera-frame directions of any non-zero length) and object points, (k, 3) "
        "each; uses the first three of each, fewer than three give no solution. The points "
        "are narrowed to single precision, as in C++.")
      .def("Solve", [](Solver& s) {
        // Solve touches no Python object, so other threads may run meanwhile. The guard takes the
        // GIL back when the lambda ends, before pybind11 turns the result into a Python value.
        py::gil_scoped_release release;
        return s.Solve();
      });
}

}  // namespace

// Order matters here: ZP3PSolver has to be registered before the two solvers that name it as their
// base. It gets no constructor, so Python can only reach it through them.
void bind_classes(py::module_& m) {
  py::class_<Zelkon::ZAbsOrien>(m, "ZAbsOrien",
                                "Absolute orientation of two point sets: second ~ scale rotation "
                                "first + translation, in the units of the points (single "
                                "precision, as in C++).")
      .def(py::init([](const py::object& with_scale) {
             return Zelkon::ZAbsOrien(bool_arg(with_scale, "withScale"));
           }),
           py::arg("withScale") = true)
      .def("DoAbsOrien",
           [](Zelkon::ZAbsOrien& o, const py::object& first, const py::object& second) {
             // Both arguments are converted while the GIL is still held, because points_of reads
             // Python objects and may raise. Only the computation runs without it, and the two
             // sets are moved in since nothing uses them afterwards.
             Zelkon::ZPointSet a(points_of(first, "first"), false);
             Zelkon::ZPointSet b(points_of(second, "second"), false);
             py::gil_scoped_release release;
             return o.DoAbsOrien(std::move(a), std::move(b));
           },
           py::arg("first"), py::arg("second"),
           "Transform carrying first (n, 3) onto second (n, 3); False leaves the previous "
           "result.")
      .def("Dump",
           [](const Zelkon::ZAbsOrien& o) {
             std::ostringstream out;
             o.Dump(out);
             return out.str();
           },
           "The text form: scale, rotation rows, translation, rms.")
      .def_readonly("withScale", &Zelkon::ZAbsOrien::withScale)
      .def_readonly("scale", &Zelkon::ZAbsOrien::scale)
      .def_property_readonly("rotation", [](const Zelkon::ZAbsOrien& o) {
        // The getter runs at every access, so it reflects the latest DoAbsOrien. The nine elements
        // are passed from the first one on, row by row.
        return new_matrix(&o.rotation[0][0], 3, 3);
      })
      .def_property_readonly("translation", [](const Zelkon::ZAbsOrien& o) {
        return new_vector(o.translation, 3);
      })
      .def_property_readonly("quaternion", [](const Zelkon::ZAbsOrien& o) {
        return new_vector(o.quaternion, 4);
      })
      .def_readonly("residualSum", &Zelkon::ZAbsOrien::residualSum)
      .def_readonly("rms", &Zelkon::ZAbsOrien::rms);

  py::class_<Zelkon::ZP3PSolver>(m, "ZP3PSolver",
                                 "Base of the three-point solvers: distances along three "
                                 "camera-frame rays, and poses x = R (X - C).")
      .def("GetRNum", &Zelkon::ZP3PSolver::GetRNum)
      .def_property_readonly("solutions",
                             [](const Zelkon::ZP3PSolver& s) {
                               // Flattens the triples into one row-major buffer: two solutions
                               // give six numbers and shape (2, 3). With no solutions the row
                               // count is 0.
                               std::vector<double> d;
                               for (const auto& t : s.solutions) d.insert(d.end(), t.begin(), t.end());
                               return new_matrix(d.data(), static_cast<py::ssize_t>(s.solutions.size()), 3);
                             },
                             "(k, 3) distances (s0, s1, s2) from the camera to the points.")
      .def_property_readonly("rays", [](const Zelkon::ZP3PSolver& s) { return points_array(s.rays); })
      .def_property_readonly("objectPoints",
                             [](const Zelkon::ZP3PSolver& s) { return points_array(s.objectPoints); })
      .def("GetPHRCHorn",
           [](const Zelkon::ZP3PSolver& s, const py::object& i) -> py::object {
             // R and C start uninitialised and are read only after the call reports success; a
             // false return becomes None instead of an exception.
             double R[3][3], C[3];
             if (!s.GetPHRCHorn(int_arg(i, "i"), R, C)) return py::none();
             return py::make_tuple(new_matrix(&R[0][0], 3, 3), new_vector(C, 3));
           },
           py::arg("i"),
           "(R, C) of solution i by absolute orientation, or None: a point X is seen along "
           "R (X - C), C the camera centre in object coordinates.")
      .def("GetPHQCHorn",
           [](const Zelkon::ZP3PSolver& s, const py::object& i) -> py::object {
             // R is a flat array of nine here, unlike in the other two pose getters, and the tuple
             // follows the C++ argument order: quaternion, centre, rotation.
             double q[4], C[3], R[9];
             if (!s.GetPHQCHorn(int_arg(i, "i"), q, C, R)) return py::none();
             return py::make_tuple(new_vector(q, 4), new_vector(C, 3), new_matrix(R, 3, 3));
           },
           py::arg("i"),
           "(quaternion, C, R) of solution i, or None: x = R (X - C); the quaternion "
           "(w, x, y, z) turns v into q v q* (the transpose of quat_to_matrix's).")
      .def("GetRCFischler",
           [](const Zelkon::ZP3PSolver& s, const py::object& i) -> py::object {
             // Returns the same (R, C) pair as GetPHRCHorn, so a caller can switch between the two
             // methods without other changes.
             double R[3][3], C[3];
             if (!s.GetRCFischler(int_arg(i, "i"), R, C)) return py::none();
             return py::make_tuple(new_matrix(&R[0][0], 3, 3), new_vector(C, 3));
           },
           py::arg("i"),
           "(R, C) of solution i by intersecting spheres, or None: x = R (X - C).");

  // Naming the base gives the class its inherited getters and pose methods in Python. The import
  // would fail if the base were not registered yet.
  py::class_<Zelkon::ZFischlerSolver, Zelkon::ZP3PSolver> fischler(m, "ZFischlerSolver");
  bind_solver(fischler);
  py::class_<Zelkon::ZGrunertSolver, Zelkon::ZP3PSolver> grunert(m, "ZGrunertSolver");
  bind_solver(grunert);
}

}  // namespace zelkon_python
