// The zelkon Python module: numpy in, numpy out, one function per C++ family, and the C++
// classes for callers who want them. Computation runs without the GIL.
#include <pybind11/pybind11.h>

#include "families.h"

PYBIND11_MODULE(_zelkon, m) {
  m.doc() = "Zelkon photogrammetry: resection, triangulation, absolute orientation, conversions";
  zelkon_python::bind_rotation(m);
  zelkon_python::bind_camera(m);
  zelkon_python::bind_camera_model(m);
  zelkon_python::bind_projection(m);
  zelkon_python::bind_triangulation(m);
  zelkon_python::bind_orientation(m);
  zelkon_python::bind_ransac(m);
  zelkon_python::bind_polynomial(m);
  zelkon_python::bind_classes(m);
  zelkon_python::bind_epnp(m);
  zelkon_python::bind_absolute_pose(m);
  zelkon_python::bind_pose_refinement(m);
  zelkon_python::bind_p3p(m);
  zelkon_python::bind_rigs(m);
}
