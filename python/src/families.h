/*
 * Lets the module's initialiser call the binding sources without knowing their contents. Each
 * function receives the module being built and runs once during import, so a new family needs
 * three things: a declaration here, a definition in its own source and a call in the initialiser.
 */
#pragma once
// One registration function per family; each adds its functions, result types and classes.

#include <pybind11/pybind11.h>

namespace zelkon_python {

void bind_rotation(pybind11::module_& m);
void bind_camera(pybind11::module_& m);
void bind_camera_model(pybind11::module_& m);
void bind_projection(pybind11::module_& m);
void bind_triangulation(pybind11::module_& m);
void bind_orientation(pybind11::module_& m);
void bind_ransac(pybind11::module_& m);
void bind_polynomial(pybind11::module_& m);
void bind_classes(pybind11::module_& m);
void bind_epnp(pybind11::module_& m);
void bind_absolute_pose(pybind11::module_& m);
void bind_pose_refinement(pybind11::module_& m);
void bind_p3p(pybind11::module_& m);
void bind_two_view(pybind11::module_& m);
void bind_bundle(pybind11::module_& m);
void bind_rigs(pybind11::module_& m);
void bind_triangulate_observations(pybind11::module_& m);

}  // namespace zelkon_python
