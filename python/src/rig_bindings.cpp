// Multi-camera rigs: gp3p, estimate_generalized_absolute_pose and
// refine_generalized_absolute_pose. A rig is cameras= (a sequence of zelkon.Camera) with
// camera_from_rig_R (m, 3, 3) and camera_from_rig_t (m, 3), x_cam = R_c x_rig + t_c; pixel k
// was taken by camera camera_index[k]. The results carry the fields of the single-camera
// calls' results (AbsolutePoseResult, PoseRefinement), and the covariance of the rig pose.
// Refused input raises ValueError with the library's message.
#include <zelkon/camera_model.h>
#include <zelkon/generalized_pose.h>

#include <climits>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// Filled by position with {R, t}, so the member order is part of the contract with gp3p.
struct RigPose {
  py::array_t<double> R;  // (3, 3): x_rig = R X + t
  py::array_t<double> t;  // (3,)
};

// Built by position in estimate_generalized_absolute_pose. Members of the same type, such as the
// two ints, could be swapped there without a compile error, so keep both orders in step.
struct GeneralizedPoseResult {
  bool success;
  py::array_t<double> R, t;
  py::array_t<bool> inliers;
  int inlier_count;
  int iterations;
  double rms;
  py::array_t<double> covariance;  // (6, 6)
  std::string message;
};

// Also built by position: initial_cost, final_cost and rms are neighbouring doubles, and
// reordering them here alone would silently exchange their values.
struct GeneralizedPoseRefinement {
  py::array_t<double> R, t;
  int iterations;
  double initial_cost, final_cost, rms;
  int unobserved;
};

// Copies the three 3x3 inputs into plain C arrays, where row k is the k-th ray or point, and turns
// each pose found into a RigPose. The GIL stays held throughout, as the work is of a small fixed
// size.
std::vector<RigPose> gp3p(const py::object& origins_obj, const py::object& directions_obj,
                          const py::object& points_obj) {
  const Array o = as_shape(origins_obj, "origins", {3, 3});
  const Array d = as_shape(directions_obj, "directions", {3, 3});
  const Array X = as_shape(points_obj, "points", {3, 3});
  double oo[3][3], dd[3][3], XX[3][3];
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 3; j++) {
      oo[k][j] = o.at(k, j);
      dd[k][j] = d.at(k, j);
      XX[k][j] = X.at(k, j);
    }
  // Room for eight poses, the most that the docstring promises.
  Zelkon::CameraPose poses[8];
  const int n = Zelkon::gp3p(oo, dd, XX, poses);
  std::vector<RigPose> out;
  // With n = 0 the loop does not run and Python receives an empty list rather than an exception.
  for (int i = 0; i < n; i++)
    out.push_back({new_matrix(&poses[i].R[0][0], 3, 3), new_vector(poses[i].t, 3)});
  return out;
}

// The rig and the correspondences, copied out of numpy while the GIL is held.
struct RigInput {
  // Number of correspondences: world holds 3n doubles, pixels 2n and index n ints. It is an int
  // because the library takes it as one.
  int n = 0;
  std::vector<double> world, pixels;
  // Values are already checked to lie in [0, cameras.size()), so they can be used as subscripts
  // without another test.
  std::vector<int> index;
  std::vector<Zelkon::CameraModel> cameras;
  // Runs parallel to cameras: from_rig[c] maps rig coordinates to those of cameras[c].
  std::vector<Zelkon::CameraPose> from_rig;
};

// Validates the whole rig and returns a copy that owns its data, so the callers can release the
// GIL afterwards without touching a Python object. min_rows is the smallest number of
// correspondences the caller wants accepted here. A failed check throws, so no half-filled
// RigInput gets out.
RigInput read_rig(const py::object& world_obj, const py::object& pixels_obj,
                  const py::object& index_obj, const py::object& cameras_obj,
                  const py::object& R_obj, const py::object& t_obj, py::ssize_t min_rows) {
  RigInput in;
  py::ssize_t n = 0, k = 0;
  const Array world = as_rows(world_obj, "world_points", 3, min_rows, &n);
  const Array pixels = as_rows(pixels_obj, "pixels", 2, min_rows, &k);
  require_same_count(n, "world_points", k, "pixels");
  // camera_index: integers only (a float array would be cut without a word).
  const py::array index = py::array::ensure(index_obj);
  // Tested on the array as given, before the conversion below, which would turn 1.7 into 1.
  // Booleans have kind 'b' and are refused too.
  if (!index || (index.dtype().kind() != 'i' && index.dtype().kind() != 'u'))
    throw py::type_error("camera_index must be an array of integers");
  if (index.ndim() != 1 || index.shape(0) != n)
    throw py::value_error("camera_index must have shape (" + std::to_string(n) + ",)");
  // Brings every integer width to one type for the loop below. An unsigned value of 2^63 or more
  // turns negative here, and the range check then rejects it.
  const auto idx = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(index);
  // A str is a sequence as well, so it is excluded by name to give this message instead of one
  // about its first character.
  if (!py::isinstance<py::sequence>(cameras_obj) || py::isinstance<py::str>(cameras_obj))
    throw py::type_error("cameras must be a sequence of zelkon.Camera");
  const py::sequence cams = cameras_obj.cast<py::sequence>();
  const py::ssize_t m = static_cast<py::ssize_t>(py::len(cams));
  if (m < 1) throw py::value_error("cameras must hold at least one camera");
  // The camera count is narrowed to int for the library call, so it is bounded first.
  require_at_most(m, "cameras", RowLimit{});
  // The shapes depend on m, so the camera list has to be measured before the rotations and
  // translations are read.
  const Array R = as_shape(R_obj, "camera_from_rig_R", {m, 3, 3});
  const Array t = as_shape(t_obj, "camera_from_rig_t", {m, 3});
  in.n = static_cast<int>(n);
  in.world.assign(world.data(), world.data() + 3 * n);
  in.pixels.assign(pixels.data(), pixels.data() + 2 * n);
  in.index.resize(static_cast<std::size_t>(n));
  // Checks every index before the library sees it, since there it selects a camera. With m = 2 the
  // values 0 and 1 pass, while -1 and 2 raise an error that names the position.
  for (py::ssize_t i = 0; i < n; i++) {
    const long long v = idx.data()[i];
    if (v < 0 || v >= m)
      throw py::value_error("camera_index[" + std::to_string(i) + "] = " + std::to_string(v) +
                            " is outside [0, " + std::to_string(m) + ")");
    in.index[i] = static_cast<int>(v);
  }
  for (py::ssize_t c = 0; c < m; c++) {
    // The test comes before the cast so that a wrong element is reported with its position in the
    // sequence.
    if (!py::isinstance<Zelkon::CameraModel>(cams[c]))
      throw py::type_error("cameras[" + std::to_string(c) + "] is not a zelkon.Camera");
    // Stored by value, so a later change to the Python Camera cannot reach a running estimate.
    in.cameras.push_back(cams[c].cast<Zelkon::CameraModel>());
    Zelkon::CameraPose p;
    // The matrices lie one after another, nine doubles each in row order: for c = 2 and i = 5,
    // element 23 goes to R[1][2].
    for (int i = 0; i < 9; i++) p.R[i / 3][i % 3] = R.data()[9 * c + i];
    for (int i = 0; i < 3; i++) p.t[i] = t.data()[3 * c + i];
    in.from_rig.push_back(p);
  }
  return in;
}

// The match is exact and case-sensitive: "Huber" raises the error, as does an empty string.
Zelkon::RobustLoss loss_named(const std::string& name) {
  if (name == "none") return Zelkon::RobustLoss::None;
  if (name == "huber") return Zelkon::RobustLoss::Huber;
  if (name == "cauchy") return Zelkon::RobustLoss::Cauchy;
  throw py::value_error("loss must be 'none', 'huber' or 'cauchy', got '" + name + "'");
}

}  // namespace

void bind_rigs(py::module_& m) {
  // The result classes are registered before the functions that return them, so that pybind11 can
  // show their Python names in the generated signatures.
  py::class_<RigPose>(m, "RigPose", "A rig pose from gp3p: x_rig = R @ X + t.")
      .def_readonly("R", &RigPose::R, "(3, 3) rotation, world to rig.")
      .def_readonly("t", &RigPose::t, "(3,) translation: x_rig = R @ X + t.");

  py::class_<GeneralizedPoseResult>(
      m, "GeneralizedPoseResult",
      "Result of estimate_generalized_absolute_pose (the fields of AbsolutePoseResult): "
      "x_rig = R @ X + t.")
      .def_readonly("success", &GeneralizedPoseResult::success)
      .def_readonly("R", &GeneralizedPoseResult::R, "(3, 3) rotation, world to rig.")
      .def_readonly("t", &GeneralizedPoseResult::t, "(3,) translation: x_rig = R @ X + t.")
      .def_readonly("inliers", &GeneralizedPoseResult::inliers,
                    "(n,) bool: error below max_error in the image of the point's camera.")
      .def_readonly("inlier_count", &GeneralizedPoseResult::inlier_count)
      .def_readonly("iterations", &GeneralizedPoseResult::iterations,
                    "Three-point samples drawn.")
      .def_readonly("rms", &GeneralizedPoseResult::rms, "RMS pixel error over the inliers.")
      .def_readonly("covariance", &GeneralizedPoseResult::covariance,
                    "(6, 6) covariance of the pose's step (rotation vector in radians, then "
                    "translation), scaled by the estimated noise; zero without success.")
      .def_readonly("message", &GeneralizedPoseResult::message,
                    "Empty on success; otherwise why no pose was found.");

  py::class_<GeneralizedPoseRefinement>(
      m, "GeneralizedPoseRefinement",
      "A refined rig pose (the fields of PoseRefinement): x_rig = R @ X + t.")
      .def_readonly("R", &GeneralizedPoseRefinement::R)
      .def_readonly("t", &GeneralizedPoseRefinement::t)
      .def_readonly("iterations", &GeneralizedPoseRefinement::iterations)
      .def_readonly("initial_cost", &GeneralizedPoseRefinement::initial_cost)
      .def_readonly("final_cost", &GeneralizedPoseRefinement::final_cost)
      .def_readonly("rms", &GeneralizedPoseRefinement::rms)
      .def_readonly("unobserved", &GeneralizedPoseRefinement::unobserved,
                    "Points their camera cannot image at the result.");

  // The returned std::vector becomes a Python list through pybind11/stl.h. Without that header the
  // binding would still compile, but a call could not convert its result.
  m.def("gp3p", &gp3p, py::arg("origins"), py::arg("directions"), py::arg("points"),
        "Every pose of a rig under which world point points[i] lies on the rig-frame ray "
        "origins[i] + s directions[i], s > 0 (each (3, 3); directions of any non-zero length): "
        "a list of up to eight RigPose (x_rig = R @ X + t), empty for degenerate or non-finite "
        "input. Equal origins (a central rig) give p3p's poses moved to that origin.");

  m.def(
      "estimate_generalized_absolute_pose",
      [](const py::object& world, const py::object& pixels, const py::object& camera_index,
         const py::object& cameras, const py::object& rig_R, const py::object& rig_t,
         double max_error,
         double confidence, const py::object& max_iterations, const py::object& min_iterations,
         const py::object& min_inliers, unsigned long long seed, bool refine) {
        Zelkon::AbsolutePoseOptions o;
        // Options not set below keep the library's defaults. Only the integer options get a range
        // here; max_error and confidence are passed on as given.
        o.max_error = max_error;
        o.confidence = confidence;
        o.max_iterations = int_arg(max_iterations, "max_iterations", 1, INT_MAX);
        // The upper bound is the max_iterations just read, so the two lines must stay in this
        // order: with max_iterations=100 the range for min_iterations is 0 to 100.
        o.min_iterations = int_arg(min_iterations, "min_iterations", 0, o.max_iterations);
        // The lower bound of 4 asks for at least one point beyond the three that make up a sample.
        o.min_inliers = int_arg(min_inliers, "min_inliers", 4, INT_MAX);
        o.seed = seed;
        o.refine = refine;
        // A minimum of 0 rows leaves the decision about too few points to the library, whose
        // answer is sorted out after the call.
        const RigInput in = read_rig(world, pixels, camera_index, cameras, rig_R, rig_t, 0);
        // Declared outside the block so that it survives it: the result is filled without the GIL
        // and turned into numpy arrays with it.
        Zelkon::AbsolutePoseResult r;
        {
          py::gil_scoped_release release;
          r = Zelkon::estimate_generalized_absolute_pose(
              in.n, in.world.data(), in.pixels.data(), in.index.data(),
              static_cast<int>(in.cameras.size()), in.cameras.data(), in.from_rig.data(), o);
        }
        // Separates two kinds of failure. One without an inlier mask counts as refused input and
        // raises; one with a mask is a search that found no pose, and it is returned with success
        // false and its message.
        if (!r.success && r.inliers.empty()) throw py::value_error(r.message);
        const py::ssize_t n = static_cast<py::ssize_t>(r.inliers.size());
        py::array_t<bool> mask(n);
        // Any non-zero flag of the library becomes True.
        for (py::ssize_t i = 0; i < n; i++) mask.mutable_data()[i] = r.inliers[i] != 0;
        return GeneralizedPoseResult{r.success, new_matrix(&r.pose.R[0][0], 3, 3),
                                     new_vector(r.pose.t, 3), mask, r.inlier_count,
                                     r.iterations, r.rms,
                                     new_matrix(&r.covariance[0][0], 6, 6),
                                     std::string(r.message)};
      },
      py::arg("world_points"), py::arg("pixels"), py::arg("camera_index"), py::kw_only(),
      py::arg("cameras"), py::arg("camera_from_rig_R"), py::arg("camera_from_rig_t"),
      py::arg("max_error") = 4.0, py::arg("confidence") = 0.9999,
      py::arg("max_iterations") = 10000, py::arg("min_iterations") = 0,
      py::arg("min_inliers") = 6, py::arg("seed") = 0ull, py::arg("refine") = true,
      "Robust rig pose (LO-RANSAC over gp3p samples, MSAC on pixel errors through each "
      "camera's model, refinement): world_points (n, 3), pixels (n, 2), camera_index (n,) "
      "integers into cameras; cameras a sequence of zelkon.Camera with camera_from_rig_R "
      "(m, 3, 3) and camera_from_rig_t (m, 3), x_cam = R_c @ x_rig + t_c. Returns a "
      "GeneralizedPoseResult, x_rig = R @ X + t; max_error in pixels (default 4.0), the other "
      "options those of estimate_absolute_pose. Refused input raises ValueError.");

  m.def(
      "refine_generalized_absolute_pose",
      [](const py::object& world, const py::object& pixels, const py::object& camera_index,
         const py::object& R_obj, const py::object& t_obj, const py::object& cameras,
         const py::object& rig_R, const py::object& rig_t, const py::object& max_iterations,
         const std::string& loss, double loss_scale, double function_tolerance,
         double parameter_tolerance) {
        // At least three points: each gives two pixel equations, and a rig pose has six degrees of
        // freedom.
        const RigInput in = read_rig(world, pixels, camera_index, cameras, rig_R, rig_t, 3);
        const Array R0 = as_shape(R_obj, "R", {3, 3});
        const Array t0 = as_shape(t_obj, "t", {3});
        Zelkon::CameraPose pose;
        for (int i = 0; i < 9; i++) pose.R[i / 3][i % 3] = R0.data()[i];
        for (int i = 0; i < 3; i++) pose.t[i] = t0.data()[i];
        Zelkon::PoseRefinementOptions o;
        // Zero iterations are allowed here, unlike in the estimator, where the lower bound is 1.
        o.max_iterations = int_arg(max_iterations, "max_iterations", 0, INT_MAX);
        // An unknown name throws at this point, before the GIL is released and any refinement
        // starts.
        o.loss = loss_named(loss);
        o.loss_scale = loss_scale;
        o.function_tolerance = function_tolerance;
        o.parameter_tolerance = parameter_tolerance;
        Zelkon::PoseRefinementResult r;
        {
          py::gil_scoped_release release;
          r = Zelkon::refine_generalized_absolute_pose(
              in.n, in.world.data(), in.pixels.data(), in.index.data(),
              static_cast<int>(in.cameras.size()), in.cameras.data(), in.from_rig.data(), pose,
              o);
        }
        // Every failure raises here, whereas the estimator can return an unsuccessful result, so a
        // returned GeneralizedPoseRefinement always comes from a successful run.
        if (!r.success) throw py::value_error(r.message);
        return GeneralizedPoseRefinement{new_matrix(&r.pose.R[0][0], 3, 3),
                                         new_vector(r.pose.t, 3), r.iterations, r.initial_cost,
                                         r.final_cost, r.rms, r.unobserved};
      },
      py::arg("world_points"), py::arg("pixels"), py::arg("camera_index"), py::arg("R"),
      py::arg("t"), py::kw_only(), py::arg("cameras"), py::arg("camera_from_rig_R"),
      py::arg("camera_from_rig_t"), py::arg("max_iterations") = 50, py::arg("loss") = "none",
      py::arg("loss_scale") = 1.0, py::arg("function_tolerance") = 1e-10,
      py::arg("parameter_tolerance") = 1e-10,
      "Refine the rig pose (R, t), x_rig = R @ X + t, against world_points (n, 3) and pixels "
      "(n, 2) seen by cameras[camera_index[k]] (the rig as in "
      "estimate_generalized_absolute_pose), n >= 3: refine_absolute_pose's search and losses "
      "('none', 'huber', 'cauchy'; loss_scale in pixels). Returns a GeneralizedPoseRefinement; "
      "refused input raises ValueError saying why.");
}

}  // namespace zelkon_python
