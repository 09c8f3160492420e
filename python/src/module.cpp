// The zelkon Python module: numpy in, numpy out, one function per C++ family, and the C++
// classes for callers who want them. Computation runs without the GIL.
#include <pybind11/pybind11.h>
#include <zelkon/version.h>

#include <cstring>
#include <string>

#include "families.h"

#ifndef ZELKON_VERSION
#error "ZELKON_VERSION is set by CMake from the project's VERSION"
#endif

PYBIND11_MODULE(_zelkon, m) {
  m.doc() = "Zelkon photogrammetry: resection, triangulation, absolute orientation, conversions";
  // A module built for one version that loads another libzelkon.so would misbehave quietly.
  if (std::strcmp(Zelkon::version(), ZELKON_VERSION) != 0)
    throw pybind11::import_error(std::string("zelkon: this module was built for libzelkon ") +
                                 ZELKON_VERSION + " but loaded libzelkon " + Zelkon::version() +
                                 "; install both from one build");
  m.attr("__version__") = ZELKON_VERSION;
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
  zelkon_python::bind_two_view(m);
  zelkon_python::bind_bundle(m);
  zelkon_python::bind_rigs(m);
  zelkon_python::bind_triangulate_observations(m);
}
