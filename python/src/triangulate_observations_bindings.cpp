// triangulate_observations: every point of a reconstruction from all of its observations.
#include <zelkon/triangulate_observations.h>

#include <climits>
#include <string>

#include "arrays.h"
#include "bundle_problem.h"
#include "families.h"

namespace zelkon_python {

namespace {

// Carries a finished run to Python. The arrays own their storage, so the object stays valid after
// the library's result and the problem it was computed from are gone. The binding fills it by
// position, so the order of the fields, above all of the seven ints, is part of the contract with
// that initialiser.
struct TriangulatedObservations {
  py::array_t<double> points, errors;
  py::array_t<unsigned char> flags;
  int ok, too_few_observations, small_angle, behind_camera, large_error, unusable_observations,
      threads;
};

}  // namespace

void bind_triangulate_observations(py::module_& m) {
  // The flags array holds plain numbers, and these module constants let Python code compare
  // against them by name. The numbers are written out here, while the array is cast from the
  // library's own flag values, so a renumbering on either side has to be matched on the other.
  m.attr("TRIANGULATION_OK") = 0;
  m.attr("TRIANGULATION_TOO_FEW_OBSERVATIONS") = 1;
  m.attr("TRIANGULATION_SMALL_ANGLE") = 2;
  m.attr("TRIANGULATION_BEHIND_CAMERA") = 3;
  m.attr("TRIANGULATION_LARGE_ERROR") = 4;

  // No constructor is bound, so Python code receives these objects from triangulate_observations
  // and cannot build one itself.
  py::class_<TriangulatedObservations>(
      m, "TriangulatedObservations",
      "The points (a new array: the Ok points computed, the others as given), a flag and an "
      "error per point, and how many points got each flag.")
      .def_readonly("points", &TriangulatedObservations::points, "(m, 3) points.")
      .def_readonly("flags", &TriangulatedObservations::flags,
                    "(m,) uint8: 0 ok, 1 too few observations, 2 too small an angle, 3 behind "
                    "a camera, 4 an observation beyond max_error (zelkon.TRIANGULATION_*).")
      .def_readonly("errors", &TriangulatedObservations::errors,
                    "(m,) RMS pixel error of each point's usable observations at the computed "
                    "point; NaN where none was computed or a camera does not image it.")
      .def_readonly("ok", &TriangulatedObservations::ok)
      .def_readonly("too_few_observations", &TriangulatedObservations::too_few_observations)
      .def_readonly("small_angle", &TriangulatedObservations::small_angle)
      .def_readonly("behind_camera", &TriangulatedObservations::behind_camera)
      .def_readonly("large_error", &TriangulatedObservations::large_error)
      .def_readonly("unusable_observations", &TriangulatedObservations::unusable_observations,
                    "Observations whose pixel the camera model cannot unproject (left out).")
      .def_readonly("threads", &TriangulatedObservations::threads, "Threads that ran.");

  m.def(
      "triangulate_observations",
      [](const py::object& cameras, const py::object& image_camera, const py::object& R,
         const py::object& t, const py::object& points, const py::object& observations,
         const py::object& threads, const py::object& min_angle, const py::object& max_error,
         const py::object& min_observations, const py::object& refine) {
        // Reads Python objects, so it runs while the GIL is held. p is also where the result
        // arrives: the library updates p.points in place, and the returned points are taken from
        // there after the call.
        Zelkon::BundleProblem p =
            bundle_problem_of(cameras, image_camera, R, t, points, observations);
        Zelkon::TriangulateObservationsOptions o;
        // 0 has to stay inside the accepted range because it asks for every core.
        o.threads = int_arg(threads, "threads", 0, 4096);
        o.min_angle = double_arg(min_angle, "min_angle");
        o.max_error = double_arg(max_error, "max_error");
        // The lower limit is 2 because a single ray leaves the depth of a point open.
        o.min_observations = int_arg(min_observations, "min_observations", 2, INT_MAX);
        o.refine = bool_arg(refine, "refine");
        Zelkon::TriangulateObservationsResult r;
        {
          // From here to the end of the block only C++ values are touched. The block closes before
          // the result is examined, because creating the arrays below needs the GIL again.
          py::gil_scoped_release release;
          r = Zelkon::triangulate_observations(p, o);
        }
        // Raised before any output array is built, so a refused run gives the caller no partial
        // result.
        if (!r.success) throw py::value_error(std::string("triangulate_observations: ") + r.message);
        // The number of flags sets the length of all three arrays, which relies on errors and
        // p.points covering the same points. With n = 2, two flags, two errors and six coordinates
        // are read.
        const py::ssize_t n = static_cast<py::ssize_t>(r.flags.size());
        py::array_t<unsigned char> flags(n);
        py::array_t<double> errors(n);
        for (py::ssize_t i = 0; i < n; i++) {
          // Each flag is narrowed to one byte to match the uint8 array; the codes 0 to 4 fit.
          flags.mutable_data()[i] = static_cast<unsigned char>(r.flags[i]);
          errors.mutable_data()[i] = r.errors[i];
        }
        // Positional initialisation: r.ok through r.threads must follow the declaration order of
        // the struct, since swapping two ints would still compile and only mislabel the counts.
        return TriangulatedObservations{new_matrix(p.points.data(), n, 3), errors, flags, r.ok,
                                        r.too_few_observations, r.small_angle, r.behind_camera,
                                        r.large_error, r.unusable_observations, r.threads};
      },
      py::arg("cameras"), py::arg("image_camera"), py::arg("R"), py::arg("t"), py::arg("points"),
      py::arg("observations"), py::kw_only(), py::arg("threads") = 1,
      py::arg("min_angle") = Zelkon::TriangulateObservationsOptions().min_angle,
      py::arg("max_error") = 4.0, py::arg("min_observations") = 2, py::arg("refine") = true,
      "Triangulate every point from all of its observations, in whatever images: the arrays of "
      "bundle_adjust (cameras, image_camera (n,), R (n, 3, 3), t (n, 3), points (m, 3), whose "
      "values are not read, and observations (k, 4) image, point, u, v in pixels of the "
      "distorted image). Each point: the linear estimate from the unprojected bearings, then "
      "Levenberg-Marquardt on its pixel residuals through each image's camera model, poses and "
      "cameras held. Flags: too few usable observations (min_observations), too small a "
      "largest angle between its rays (min_angle, radians, default 1.5 degrees), behind a "
      "camera, an observation beyond max_error pixels. Only Ok points are written. threads=0 "
      "uses every core; the result does not depend on it. Refused input raises ValueError.");
}

}  // namespace zelkon_python
