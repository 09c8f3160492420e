// estimate_absolute_pose and its bearings form, one image at a time or many images in one
// call on worker threads. The camera of the pixel forms is either camera= (a zelkon.Camera,
// distortion included) or the keywords fx, fy, cx, cy, never both. Refused input raises
// ValueError with the library's message; a run that finds no pose returns a result with
// success False and the reason in `message`.
#include <zelkon/absolute_pose.h>
#include <zelkon/camera_model.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// Turns Python arguments into plain C++ options and images, runs the pose solver without the GIL,
// and turns its results into Python objects. The single-image and batch entry points share the
// same steps: settle which camera form was given, check the options, copy the arrays, solve, then
// convert. The order matters, because reading arguments and building results need the GIL while
// the solving step runs with it released. A batch differs in spreading the solving step over
// threads that share an atomic image counter and write to separate result slots.
constexpr py::ssize_t kMaxPoints = 100000000;

// What Python sees of one result. The matrices, vectors and flags are held as NumPy arrays, so
// creating or copying one of these needs the GIL.
struct PoseResult {
  bool success;
  py::array_t<double> R;       // (3, 3)
  py::array_t<double> t;       // (3,)
  py::array_t<bool> inliers;   // (n,)
  int inlier_count;
  int iterations;
  double rms;
  std::string message;
  py::array_t<double> covariance;  // (6, 6)
};

// The keyword options, each read by name: a wrong type raises TypeError and a value out of
// range ValueError, both naming the option.
struct OptionArgs {
  // Callers fill this by position from a braced list, and every member has the same type, so a
  // changed order here would still compile while feeding, say, the seed into refine. Keep it in
  // step with the lists passed to make_options.
  py::object max_error, confidence, max_iterations, min_iterations, seed, refine, min_inliers;
};

// Has to run with the GIL held, since it reads Python objects. The entry points call it before
// they copy any point array, so a bad option is reported without that cost.
Zelkon::AbsolutePoseOptions make_options(const OptionArgs& a) {
  Zelkon::AbsolutePoseOptions o;
  o.max_error = double_arg(a.max_error, "max_error");
  o.confidence = double_arg(a.confidence, "confidence");
  o.max_iterations = int_arg(a.max_iterations, "max_iterations", 1, INT_MAX);
  o.min_iterations = int_arg(a.min_iterations, "min_iterations", 0, INT_MAX);
  // Each count has passed its own range check by now, but the pair can still contradict:
  // min_iterations=500 with max_iterations=100 is refused here.
  if (o.min_iterations > o.max_iterations)
    throw py::value_error("min_iterations must lie in [0, max_iterations], got " +
                          std::to_string(o.min_iterations));
  o.seed = uint64_arg(a.seed, "seed");
  o.refine = bool_arg(a.refine, "refine");
  // The floor is 4 because three points can fit several poses exactly, so a sample of three alone
  // cannot confirm one.
  o.min_inliers = int_arg(a.min_inliers, "min_inliers", 4, INT_MAX);
  return o;
}

// The Python result of one C++ result (GIL held). Refused input (the library leaves the
// inlier flags empty then) raises ValueError with the library's message.
PoseResult to_python(const Zelkon::AbsolutePoseResult& r, const std::string& where) {
  // Both conditions are needed. A run that looked at the points and found no pose still has one
  // flag per point, and it goes back to the caller as an ordinary result with success False. The
  // prefix in where is empty for a single image and names the image in a batch, such as "image 2:
  // ".
  if (!r.success && r.inliers.empty())
    throw py::value_error(where + std::string(r.message));
  const py::ssize_t n = static_cast<py::ssize_t>(r.inliers.size());
  py::array_t<bool> mask(n);
  bool* out = mask.mutable_data();
  // The flags are compared with zero rather than copied, so any non-zero flag becomes a proper
  // NumPy True.
  for (py::ssize_t i = 0; i < n; i++) out[i] = r.inliers[i] != 0;
  // The helper receives only the address of the first element and the shape, so R and covariance
  // have to stay contiguous arrays of 9 and 36 values.
  return PoseResult{r.success,      new_matrix(&r.pose.R[0][0], 3, 3), new_vector(r.pose.t, 3),
                    mask,           r.inlier_count,
                    r.iterations,   r.rms,
                    std::string(r.message), new_matrix(&r.covariance[0][0], 6, 6)};
}

// One image's input, copied out of numpy while the GIL is held.
struct Image {
  int n;
  Array world, observed;  // private copies (arrays.h); observed: pixels (n, 2) or bearings (n, 3)
  // Filled only for the pixel form without a camera object. In the other two forms they stay
  // uninitialised, and solve does not read them there.
  double fx, fy, cx, cy;
  std::optional<Zelkon::CameraModel> camera;  // in place of the intrinsics when set
};

// Copies and checks one image, leaving its camera or intrinsics for the caller to fill in. The two
// names appear in error messages, so a batch passes indexed ones such as "world_points[3]".
Image read_image(const py::handle& world_obj, const py::handle& obs_obj, py::ssize_t cols,
                 const char* world_name, const char* obs_name) {
  py::ssize_t n = 0, k = 0;
  Array world = as_rows(world_obj, world_name, 3, 0, &n);
  Array obs = as_rows(obs_obj, obs_name, cols, 0, &k);
  require_same_count(n, world_name, k, obs_name);
  // Checked before the narrowing below: the limit fits in a 32-bit int, so the cast to int cannot
  // change the count.
  if (n > kMaxPoints)
    throw py::value_error(std::string(world_name) + " holds more than 100000000 points");
  Image im;
  im.n = static_cast<int>(n);
  im.world = world;
  im.observed = obs;
  return im;
}

// Runs with the GIL released, on worker threads in a batch, so it must not create, copy or destroy
// Python objects. It takes the image by reference and uses only the data pointers of its arrays.
Zelkon::AbsolutePoseResult solve(const Image& im, bool bearings,
                                 const Zelkon::AbsolutePoseOptions& o) {
  // The order of the tests picks the form: bearings first, then a camera object if one is set, and
  // the four intrinsics only when neither applies.
  return bearings ? Zelkon::estimate_absolute_pose_bearings(im.n, im.world.data(),
                                                            im.observed.data(), o)
                  : im.camera ? Zelkon::estimate_absolute_pose(im.n, im.world.data(),
                                                               im.observed.data(), *im.camera, o)
                              : Zelkon::estimate_absolute_pose(im.n, im.world.data(),
                                                               im.observed.data(), im.fx, im.fy,
                                                               im.cx, im.cy, o);
}

// The camera of a pixel form: camera= or all four of fx, fy, cx, cy. True for camera=.
bool camera_or_intrinsics(const char* function, bool camera, const py::object* intrinsics) {
  // The same order as the intrinsics array that the callers build, since names and values are
  // matched by index.
  const char* names[4] = {"fx", "fy", "cx", "cy"};
  std::string given, missing;
  // Sorts the four names into two comma-separated lists for the messages below. With only fx and
  // cy passed, given is "fx, cy" and missing is "fy, cx".
  for (int j = 0; j < 4; j++) {
    std::string& list = intrinsics[j].is_none() ? missing : given;
    list += (list.empty() ? "" : ", ") + std::string(names[j]);
  }
  // Even one intrinsic next to a camera is refused, so that no value is silently ignored.
  if (camera && !given.empty())
    throw py::type_error(std::string(function) + ": pass either camera= or fx, fy, cx, cy, not " +
                         "both (got camera and " + given + ")");
  if (camera) return true;
  // Tested before the partial case, because with nothing given all four names are also missing and
  // the message should offer both ways to pass a camera.
  if (given.empty())
    throw py::type_error(std::string(function) + ": no camera: pass camera=zelkon.Camera(...) "
                         "or the pinhole intrinsics fx=, fy=, cx=, cy=");
  // Reached with one to three values given: fx and fy alone report "missing cx, cy".
  if (!missing.empty())
    throw py::type_error(std::string(function) + ": fx, fy, cx and cy go together; missing " +
                         missing + " (or pass camera= instead)");
  return false;
}

// Per-image intrinsics: a number for every image, or a sequence with one per image.
std::vector<double> per_image(const py::object& value, std::size_t count, const char* name) {
  std::vector<double> out;
  // A Python float or int is repeated for every image. A NumPy float64 also passes this test
  // because it derives from the Python float.
  if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)) {
    out.assign(count, double_arg(value, name));
    return out;
  }
  Array a = as_double_array(value, name);
  // The dimension is tested first, as asking a zero-dimensional array for shape(0) would raise an
  // index error instead of this message. For 3 images a shape of (3,) passes, while (3, 1) and
  // (1,) do not.
  if (a.ndim() != 1 || static_cast<std::size_t>(a.shape(0)) != count)
    throw py::value_error(std::string(name) + " must be a number or hold one value per image (" +
                          std::to_string(count) + ")");
  out.assign(a.data(), a.data() + count);
  return out;
}

// Runs every image on `threads` workers (0: all cores), the GIL released once for all.
// intrinsics: fx, fy, cx, cy (pixel form without camera=); camera: a Camera or one per image
// (pixel form with camera=); both null for bearings.
py::list run_batch(const py::sequence& worlds, const py::sequence& observed,
                                  bool bearings, const py::object* intrinsics,
                                  const py::object* camera,
                                  const Zelkon::AbsolutePoseOptions& o, const py::object& threads_obj) {
  // An explicit 0 is allowed here and is turned into a worker count further down.
  const int threads = int_arg(threads_obj, "threads", 0, INT_MAX);
  const std::size_t m = py::len(worlds);
  // Compared before any array is read, so the loop below can index both sequences with the same i.
  if (py::len(observed) != m)
    throw py::value_error(std::string("world_points and ") +
                          (bearings ? "bearings" : "image_points") +
                          " must hold as many images (" + std::to_string(m) + " against " +
                          std::to_string(py::len(observed)) + ")");
  std::vector<Image> images;
  images.reserve(m);
  // Everything is copied on the calling thread while the GIL is held. Bad input in any image
  // therefore raises before solving starts, and the message carries the indexed name.
  for (std::size_t i = 0; i < m; i++) {
    const std::string w = "world_points[" + std::to_string(i) + "]";
    const std::string b = (bearings ? "bearings[" : "image_points[") + std::to_string(i) + "]";
    images.push_back(read_image(worlds[i], observed[i], bearings ? 3 : 2, w.c_str(), b.c_str()));
  }
  if (camera != nullptr) {
    // One camera for all is tried first. It is converted once and then copied into each image, so
    // the workers need no Python object to reach it.
    if (py::isinstance<Zelkon::CameraModel>(*camera)) {
      const Zelkon::CameraModel c = camera->cast<Zelkon::CameraModel>();
      for (Image& im : images) im.camera = c;
    } else {
      // A str counts as a sequence in Python and has to be excluded by name. The length is asked
      // last, since len() on something without one would raise its own TypeError in place of this
      // message.
      if (!py::isinstance<py::sequence>(*camera) || py::isinstance<py::str>(*camera) ||
          py::len(*camera) != m)
        throw py::value_error("camera must be a zelkon.Camera or hold one per image (" +
                              std::to_string(m) + " images)");
      const py::sequence cameras = camera->cast<py::sequence>();
      for (std::size_t i = 0; i < m; i++) {
        // Checked item by item so that the message can give the position of the wrong entry.
        if (!py::isinstance<Zelkon::CameraModel>(cameras[i]))
          throw py::value_error("camera[" + std::to_string(i) + "] is not a zelkon.Camera");
        images[i].camera = cameras[i].cast<Zelkon::CameraModel>();
      }
    }
  } else if (!bearings) {
    // The order fixes which of the values arrays below goes to which field: index 0 is fx and
    // index 3 is cy.
    const char* names[4] = {"fx", "fy", "cx", "cy"};
    std::vector<double> values[4];
    // All four are expanded to exactly m values first, which makes the indexing in the loop below
    // valid whether a number or a sequence was passed.
    for (int j = 0; j < 4; j++) values[j] = per_image(intrinsics[j], m, names[j]);
    for (std::size_t i = 0; i < m; i++) {
      images[i].fx = values[0][i];
      images[i].fy = values[1][i];
      images[i].cx = values[2][i];
      images[i].cy = values[3][i];
    }
  }
  // Sized in full before any thread starts. Each worker assigns to the slot of the image it
  // claimed, so the vector never reallocates under them and the slots need no lock.
  std::vector<Zelkon::AbsolutePoseResult> results(m);
  {
    // Held for this block only: the GIL is taken back at its closing brace, after the threads have
    // been joined and before Python results are built.
    py::gil_scoped_release release;
    // hardware_concurrency may return 0 when the number of cores is unknown, hence the lower bound
    // of 1. An explicit request is capped at 1024.
    unsigned workers = threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                    : static_cast<unsigned>(std::min(threads, 1024));
    // More workers than images would have nothing to do: threads=8 with 3 images gives 3. The
    // inner max keeps the count at 1 for an empty batch.
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(m, 1)));
    std::atomic<std::size_t> next(0);
    auto work = [&]() {
      // The atomic increment hands each index to exactly one worker, so a slow image does not hold
      // up the others. With 3 images and 2 workers the indices 0, 1 and 2 are solved, and the
      // values 3 and 4 each end one loop.
      for (std::size_t i = next++; i < m; i = next++) results[i] = solve(images[i], bearings, o);
    };
    // A single worker runs on the calling thread, so the default of threads=1 starts no thread.
    if (workers <= 1) {
      work();
    } else {
      std::vector<std::thread> pool;
      pool.reserve(workers - 1);
      // Counts from 1 because the calling thread does a share itself: 4 workers means 3 new
      // threads plus the call to work below.
      for (unsigned w = 1; w < workers; w++) pool.emplace_back(work);
      work();
      // The threads use images, results, next and o by reference, so all of them must finish
      // before this scope ends and before the results are read.
      for (std::thread& t : pool) t.join();
    }
  }
  py::list out;
  // Follows the input order, whichever worker finished first. If the solver refused several
  // images, the lowest index is the one reported, and the exception replaces the whole list,
  // including the images that succeeded.
  for (std::size_t i = 0; i < m; i++)
    out.append(py::cast(to_python(results[i], "image " + std::to_string(i) + ": ")));
  return out;
}

// Joined directly in front of the options text, which is why it ends in a space.
const char* kCameraDoc =
    "The camera: camera=zelkon.Camera(...) (PINHOLE, OPENCV with distortion, OPENCV_FISHEYE), "
    "or the pinhole intrinsics fx=, fy=, cx=, cy= in pixels; one of the two, not both "
    "(TypeError). With a distorting camera, max_error, the errors and rms are in pixels of the "
    "distorted image; pixels the camera cannot unproject (outside its valid field) are outliers. ";

// Shared by all four functions. The defaults named here are repeated in the py::arg lists below,
// so both places have to change together.
const char* kOptionsDoc =
    "Options (keyword-only): max_error (inlier threshold: pixels for the pixel forms, radians "
    "of at most 0.2 for bearings; default 4.0, which only the pixel forms accept), confidence "
    "(in (0, 1), default 0.9999), max_iterations (default 10000), min_iterations (default 0), "
    "seed (default 0: the same seed gives the same result), refine (final refinement on the "
    "inliers, default True), min_inliers (fewest distinct inliers of a pose, at least 4, "
    "default 6).";

}  // namespace

void bind_absolute_pose(py::module_& m) {
  // pybind11 keeps pointers to the docstrings: they live as long as the module.
  static const std::string kPinholeDoc =
      std::string("Robust camera pose (LO-RANSAC over p3p samples, MSAC scoring, refinement "
                     "on the inliers) from world points (n, 3) and their pixels (n, 2): "
                     "x_camera = R @ X + t, looking along +z; with the intrinsics, u = fx x / z + "
                     "cx, v = fy y / z + cy. ") +
         kCameraDoc + kOptionsDoc + " Refused input raises ValueError.";
  static const std::string kBearingsDoc =
      std::string("Robust camera pose from world points (n, 3) and camera-frame bearings "
                     "(n, 3, any non-zero length): x_camera = R @ X + t, looking along +z. "
                     "max_error is required here: an angle in radians below pi/2. ") +
         kOptionsDoc + " Refused input raises ValueError.";
  // Leaves out the camera text, since here a camera or an intrinsic may also be given per image.
  static const std::string kBatchDoc =
      std::string("estimate_absolute_pose for many images in one call: world_points and "
                     "image_points are sequences with one (n_i, 3) and one (n_i, 2) array per "
                     "image; camera= is a Camera or one per image, or fx, fy, cx, cy are numbers "
                     "or hold one value per image. Returns a "
                     "list of AbsolutePoseResult, each equal to the single-image call. threads: "
                     "worker threads (default 1; 0 uses all cores); the GIL is released once for "
                     "the whole batch. ") +
         kOptionsDoc + " Refused input in any image raises ValueError naming the image.";
  static const std::string kBearingsBatchDoc =
      std::string("estimate_absolute_pose_bearings for many images in one call (sequences "
                     "of (n_i, 3) arrays); threads as in estimate_absolute_pose_batch. ") +
         kOptionsDoc;
  // Registered ahead of the functions, so that their generated signatures show the Python name of
  // the result. The conversions in both the single and batch forms depend on this registration. A
  // read-only attribute cannot be rebound, but that alone does not freeze the elements of the
  // array it returns.
  py::class_<PoseResult>(m, "AbsolutePoseResult",
                         "Result of estimate_absolute_pose: x_camera = R @ X + t, the camera "
                         "looking along +z.")
      .def_readonly("success", &PoseResult::success,
                    "True when a pose with min_inliers distinct inliers, more than chance "
                    "gives, that they fix, was found.")
      .def_readonly("R", &PoseResult::R, "(3, 3) rotation, world to camera.")
      .def_readonly("t", &PoseResult::t, "(3,) translation: x_camera = R @ X + t.")
      .def_readonly("inliers", &PoseResult::inliers, "(n,) bool: error below max_error.")
      .def_readonly("inlier_count", &PoseResult::inlier_count)
      .def_readonly("iterations", &PoseResult::iterations, "Three-point samples drawn.")
      .def_readonly("rms", &PoseResult::rms,
                    "RMS error over the inliers: pixels (pinhole) or radians (bearings).")
      .def_readonly("message", &PoseResult::message,
                    "Empty on success; otherwise why no pose was found.")
      .def_readonly("covariance", &PoseResult::covariance,
                    "(6, 6) covariance of (rotation vector in radians, applied as "
                    "R <- exp([w]x) R, then t); zeros when success is False.")
      .def("__repr__", [](const PoseResult& r) {
        // std::to_string prints six decimals, so a small error in radians such as 0.00000001 shows
        // as 0.000000 here. The rms attribute keeps the full value.
        return "AbsolutePoseResult(success=" + std::string(r.success ? "True" : "False") +
               ", inlier_count=" + std::to_string(r.inlier_count) +
               ", iterations=" + std::to_string(r.iterations) + ", rms=" + std::to_string(r.rms) +
               (r.message.empty() ? "" : ", message='" + r.message + "'") + ")";
      });

  // The arguments are taken as plain objects rather than typed C++ parameters, so the checks here
  // produce the errors and can name the option at fault.
  m.def(
      "estimate_absolute_pose",
      [](const py::object& world, const py::object& image, const py::object& fx,
         const py::object& fy, const py::object& cx, const py::object& cy,
         const py::object& camera, const py::object& max_error, const py::object& confidence,
         const py::object& max_iterations, const py::object& min_iterations,
         const py::object& seed, const py::object& refine, const py::object& min_inliers) {
        const py::object intrinsics[4] = {fx, fy, cx, cy};
        const bool with_camera =
            camera_or_intrinsics("estimate_absolute_pose", !camera.is_none(), intrinsics);
        // camera_or_intrinsics saw only that camera was not None, so its type is still to be
        // checked before the cast below.
        if (with_camera && !py::isinstance<Zelkon::CameraModel>(camera))
          throw py::type_error("estimate_absolute_pose: camera must be a zelkon.Camera, got " +
                               std::string(py::str(py::type::of(camera).attr("__name__"))));
        const Zelkon::AbsolutePoseOptions o =
            make_options(
            {max_error, confidence, max_iterations, min_iterations, seed, refine, min_inliers});
        Image im = read_image(world, image, 2, "world_points", "image_points");
        if (with_camera) {
          im.camera = camera.cast<Zelkon::CameraModel>();
        } else {
          const char* names[4] = {"fx", "fy", "cx", "cy"};
          // Pointers into im in the order of names, so that one loop can convert each value and
          // store it in its field.
          double* values[4] = {&im.fx, &im.fy, &im.cx, &im.cy};
          for (int j = 0; j < 4; j++) *values[j] = double_arg(intrinsics[j], names[j]);
        }
        Zelkon::AbsolutePoseResult r;
        {
          // The options, points and camera are already C++ data at this point. r is declared
          // outside the block so that it outlives the release, and to_python runs once the GIL is
          // held again.
          py::gil_scoped_release release;
          r = solve(im, false, o);
        }
        return to_python(r, "");
      },
      py::arg("world_points"), py::arg("image_points"), py::kw_only(),
      py::arg("fx") = py::none(), py::arg("fy") = py::none(), py::arg("cx") = py::none(),
      py::arg("cy") = py::none(), py::arg("camera") = py::none(), py::arg("max_error") = 4.0,
      py::arg("confidence") = 0.9999, py::arg("max_iterations") = 10000,
      py::arg("min_iterations") = 0, py::arg("seed") = 0, py::arg("refine") = true,
      py::arg("min_inliers") = 6, kPinholeDoc.c_str());

  // max_error has no default here, unlike in the pixel forms, because their 4.0 is a distance in
  // pixels and this threshold is an angle.
  m.def(
      "estimate_absolute_pose_bearings",
      [](const py::object& world, const py::object& bearings, const py::object& max_error,
         const py::object& confidence, const py::object& max_iterations,
         const py::object& min_iterations, const py::object& seed, const py::object& refine,
         const py::object& min_inliers) {
        const Zelkon::AbsolutePoseOptions o =
            make_options(
            {max_error, confidence, max_iterations, min_iterations, seed, refine, min_inliers});
        // Three columns instead of two. The camera and intrinsics stay unset, which is fine
        // because solve is called with bearings true.
        const Image im = read_image(world, bearings, 3, "world_points", "bearings");
        Zelkon::AbsolutePoseResult r;
        {
          py::gil_scoped_release release;
          r = solve(im, true, o);
        }
        return to_python(r, "");
      },
      py::arg("world_points"), py::arg("bearings"), py::kw_only(), py::arg("max_error"),
      py::arg("confidence") = 0.9999, py::arg("max_iterations") = 10000,
      py::arg("min_iterations") = 0, py::arg("seed") = 0, py::arg("refine") = true,
      py::arg("min_inliers") = 6, kBearingsDoc.c_str());

  // The py::sequence parameters make pybind11 reject an argument that is not a sequence with a
  // TypeError before the body runs.
  m.def(
      "estimate_absolute_pose_batch",
      [](const py::sequence& worlds, const py::sequence& images, const py::object& fx,
         const py::object& fy, const py::object& cx, const py::object& cy,
         const py::object& camera, const py::object& threads, const py::object& max_error,
         const py::object& confidence, const py::object& max_iterations,
         const py::object& min_iterations, const py::object& seed, const py::object& refine,
         const py::object& min_inliers) {
        const py::object intrinsics[4] = {fx, fy, cx, cy};
        const bool with_camera =
            camera_or_intrinsics("estimate_absolute_pose_batch", !camera.is_none(), intrinsics);
        const Zelkon::AbsolutePoseOptions o =
            make_options(
            {max_error, confidence, max_iterations, min_iterations, seed, refine, min_inliers});
        // Exactly one of the two pointers is non-null, and run_batch reads the camera form from
        // that. Both point to objects of this call, which outlive it because run_batch joins its
        // threads before returning.
        return run_batch(worlds, images, false, with_camera ? nullptr : intrinsics,
                         with_camera ? &camera : nullptr, o, threads);
      },
      py::arg("world_points"), py::arg("image_points"), py::kw_only(),
      py::arg("fx") = py::none(), py::arg("fy") = py::none(), py::arg("cx") = py::none(),
      py::arg("cy") = py::none(), py::arg("camera") = py::none(), py::arg("threads") = 1,
      py::arg("max_error") = 4.0, py::arg("confidence") = 0.9999,
      py::arg("max_iterations") = 10000, py::arg("min_iterations") = 0, py::arg("seed") = 0,
      py::arg("refine") = true, py::arg("min_inliers") = 6,
      kBatchDoc.c_str());

  m.def(
      "estimate_absolute_pose_bearings_batch",
      [](const py::sequence& worlds, const py::sequence& bearings, const py::object& max_error,
         const py::object& threads, const py::object& confidence,
         const py::object& max_iterations, const py::object& min_iterations,
         const py::object& seed, const py::object& refine, const py::object& min_inliers) {
        const Zelkon::AbsolutePoseOptions o =
            make_options(
            {max_error, confidence, max_iterations, min_iterations, seed, refine, min_inliers});
        // With both pointers null, the true flag is what keeps run_batch from reading intrinsics.
        // It also selects three columns per observation and the word "bearings" in messages.
        return run_batch(worlds, bearings, true, nullptr, nullptr, o, threads);
      },
      py::arg("world_points"), py::arg("bearings"), py::kw_only(), py::arg("max_error"),
      py::arg("threads") = 1, py::arg("confidence") = 0.9999, py::arg("max_iterations") = 10000,
      py::arg("min_iterations") = 0, py::arg("seed") = 0, py::arg("refine") = true,
      py::arg("min_inliers") = 6, kBearingsBatchDoc.c_str());
}

}  // namespace zelkon_python
