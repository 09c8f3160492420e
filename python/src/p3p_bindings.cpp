/*
 * Binds the library's p3p function, which finds camera poses from three rays and three points in
 * double precision. The input is copied into fixed arrays, solved in one call, and returned as a
 * list of poses, with no solver object to keep.
 */
#include <pybind11/stl.h>
#include <zelkon/p3p.h>

#include <vector>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

struct P3PPose {
  py::array_t<double> R;  // (3, 3): camera point = R X + t
  py::array_t<double> t;  // (3,)
};

std::vector<P3PPose> solve(const py::object& rays_obj, const py::object& points_obj) {
  Array rays = as_shape(rays_obj, "rays", {3, 3});
  Array points = as_shape(points_obj, "points", {3, 3});
  // Row k of r and row k of X belong together: ray k points at point k.
  double r[3][3], X[3][3];
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 3; j++) {
      r[k][j] = rays.at(k, j);
      X[k][j] = points.at(k, j);
    }
  // Room for four poses, the most the three-point problem yields here; n tells how many are
  // filled.
  Zelkon::CameraPose poses[4];
  const int n = Zelkon::p3p(r, X, poses);
  std::vector<P3PPose> out;
  // With n = 0 the loop does not run and Python receives an empty list.
  for (int i = 0; i < n; i++)
    out.push_back({new_matrix(&poses[i].R[0][0], 3, 3), new_vector(poses[i].t, 3)});
  return out;
}

}  // namespace

void bind_p3p(py::module_& m) {
  py::class_<P3PPose>(m, "P3PPose", "A camera pose from p3p: camera point = R X + t, +z forward.")
      .def_readonly("R", &P3PPose::R, "(3, 3) rotation, world to camera.")
      .def_readonly("t", &P3PPose::t, "(3,) translation; the camera centre is -R.T @ t.");

  m.def("p3p", &solve, py::arg("rays"), py::arg("points"),
        "Every pose of a calibrated camera that sees points[i] (world, (3, 3)) along rays[i] "
        "(camera frame, (3, 3), any non-zero length; bearings in any direction, not only in "
        "front) with every point at a positive distance along its ray: a list of up to four "
        "P3PPose (camera point = R X + t), empty for degenerate or non-finite input "
        "(collinear or coincident points, a zero ray). Double precision. From pixels u, v "
        "of a pinhole camera the rays are ((u - cx) / fx, (v - cy) / fy, 1).");
}

}  // namespace zelkon_python
