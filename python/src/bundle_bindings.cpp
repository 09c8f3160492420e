// bundle_adjust, read_colmap_text, write_colmap_text and zelkon.ColmapModel: every pose, point
// and (optionally) intrinsic of a reconstruction refined together, and COLMAP's text models.
#include <zelkon/bundle_adjustment.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

using Zelkon::BundleObservation;
using Zelkon::BundleOptions;
using Zelkon::BundleProblem;
using Zelkon::CameraModel;

using IntArray = py::array_t<long long>;

// bundle_adjust fills this with positional braces, so the order of the fields must match the order
// of the values given there.
struct BundleAdjustment {
  std::vector<CameraModel> cameras;
  py::array_t<double> R, t, points;
  int iterations;
  double initial_cost, final_cost, initial_rms, final_rms;
};

// A COLMAP model as Python holds it: arrays, lists of cameras and names.
struct PyColmapModel {
  // The constructor binding also fills this struct by position; a field moved or inserted here has
  // to be moved or inserted there too.
  std::vector<CameraModel> cameras;
  // These stay Python objects and are not checked when stored. Their shapes and values are
  // examined in from_python, each time the model is written.
  py::object image_camera, R, t, points, observations;
  std::vector<std::string> image_names;
  // Each of these may be None or empty, which optional_integers reads as not given.
  py::object image_ids, camera_ids, point_ids, camera_widths, camera_heights;
};

// obj as integers (any real array whose values are whole numbers within [lo, hi]).
std::vector<long long> integers(const py::handle& obj, const char* name, py::ssize_t n,
                                long long lo, long long hi) {
  // n is a required length, not a wildcard, so as_shape also lets a column (n, 1) or a row (1, n)
  // through.
  const Array a = as_shape(obj, name, {n});
  std::vector<long long> out(static_cast<std::size_t>(n));
  for (py::ssize_t i = 0; i < n; i++) {
    const double v = a.data()[i];
    // The negated comparison also catches NaN, which is unequal to its own floor. Infinity equals
    // its floor but fails a bound. Checking the range before the cast matters, because converting
    // a double that does not fit in a long long is undefined in C++.
    if (!(v == std::floor(v)) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
      throw py::value_error(std::string(name) + " must hold whole numbers in [" +
                            std::to_string(lo) + ", " + std::to_string(hi) + "], got " +
                            py::repr(py::float_(v)).cast<std::string>() + " at index " +
                            std::to_string(i));
    out[static_cast<std::size_t>(i)] = static_cast<long long>(v);
  }
  return out;
}

std::vector<long long> optional_integers(const py::object& obj, const char* name, py::ssize_t n,
                                         long long lo, long long hi) {
  // None and an empty array both give an empty vector, even when n is above 0. That lets a model
  // whose ids are empty go through to_python and from_python unchanged. Any other length must
  // equal n, or integers throws.
  if (obj.is_none()) return {};
  py::ssize_t found = 0;
  // This first pass only finds the length; the array it returns is dropped. Because of the -1, a
  // column or row is refused here, although integers alone would accept one.
  as_shape(obj, name, {-1}, &found);
  if (found == 0) return {};
  return integers(obj, name, n, lo, hi);
}

// (m, 4) rows image, point, u, v, or a structured array with those fields.
std::vector<BundleObservation> observations_of(const py::object& obj) {
  std::vector<BundleObservation> out;
  py::object names = py::none();
  // dtype.names is None for an ordinary array and a tuple for a structured one. Structured arrays
  // have to be picked out before as_rows, since raw_array refuses their dtype as not being real
  // numbers.
  if (py::isinstance<py::array>(obj)) names = obj.attr("dtype").attr("names");
  if (!names.is_none()) {
    const py::ssize_t m = py::len(obj);
    require_at_most(m, "observations", RowLimit{});
    // The fields are looked up by name, so their order in the dtype does not matter and extra
    // fields are ignored. Testing for them first gives a message that names the missing field.
    for (const char* f : {"image", "point", "u", "v"})
      if (!py::cast<py::tuple>(names).contains(f))
        throw py::value_error(std::string("observations: a structured array needs the fields "
                                          "image, point, u, v; ") + f + " is missing");
    // Each field becomes its own private array of length m, so the loop below can index all four
    // together. Indices from -1 to INT_MAX pass, which makes the casts to int exact; whether an
    // index refers to an existing image or point is not decided here.
    const std::vector<long long> image = integers(obj[py::str("image")], "observations['image']", m, -1, INT_MAX);
    const std::vector<long long> point = integers(obj[py::str("point")], "observations['point']", m, -1, INT_MAX);
    const Array u = as_shape(obj[py::str("u")], "observations['u']", {m});
    const Array v = as_shape(obj[py::str("v")], "observations['v']", {m});
    for (py::ssize_t k = 0; k < m; k++)
      out.push_back({static_cast<int>(image[k]), static_cast<int>(point[k]), u.data()[k], v.data()[k]});
    return out;
  }
  py::ssize_t m = 0;
  // as_rows also accepts a flat array, so 8 numbers are read as two observations. A minimum of 0
  // rows lets an empty set through to the library.
  const Array a = as_rows(obj, "observations", 4, 0, &m);
  for (py::ssize_t k = 0; k < m; k++) {
    const double* row = a.data() + 4 * k;
    // Only the two index columns must be whole numbers. They have to be tested before the casts
    // below, which would cut 1.5 down to 1 and have no defined result for NaN. u and v are passed
    // on as they are.
    for (int c = 0; c < 2; c++)
      if (!(row[c] == std::floor(row[c])) || row[c] < -1 || row[c] > INT_MAX)
        throw py::value_error("observations: columns 0 and 1 (image, point) must hold whole "
                              "numbers; row " + std::to_string(k) + " does not");
    out.push_back({static_cast<int>(row[0]), static_cast<int>(row[1]), row[2], row[3]});
  }
  return out;
}

std::vector<CameraModel> cameras_of(const py::object& obj) {
  // A single camera stands for a list of one. The cast makes a copy here and in the loop below, so
  // refining the intrinsics leaves the caller's Camera objects as they were.
  if (py::isinstance<CameraModel>(obj)) return {obj.cast<CameraModel>()};
  std::vector<CameraModel> out;
  // A str is a sequence too and has to be excluded by name: an empty one would otherwise pass as a
  // list of no cameras.
  if (!py::isinstance<py::sequence>(obj) || py::isinstance<py::str>(obj))
    throw py::type_error("cameras must be a zelkon.Camera or a sequence of them");
  for (const py::handle item : obj) {
    if (!py::isinstance<CameraModel>(item))
      throw py::type_error("cameras must hold zelkon.Camera objects, got " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
    out.push_back(item.cast<CameraModel>());
  }
  return out;
}

// The problem from its arrays; shapes are checked here, contents by the library.
BundleProblem problem_of(const py::object& cameras, const py::object& image_camera,
                         const py::object& R_obj, const py::object& t_obj,
                         const py::object& points_obj, const py::object& observations) {
  BundleProblem p;
  p.cameras = cameras_of(cameras);
  py::ssize_t n = 0, nt = 0, np = 0;
  // The number of rotations sets n, the number of images. t and image_camera are then held to that
  // same n, which is what lets the loop below index all of them without further checks.
  const Array R = as_shape(R_obj, "R", {-1, 3, 3}, &n);
  const Array t = as_rows(t_obj, "t", 3, 0, &nt);
  require_same_count(n, "R", nt, "t");
  const std::vector<long long> ic = integers(image_camera, "image_camera", n, -1, INT_MAX);
  p.image_camera.assign(ic.begin(), ic.end());
  p.poses.resize(static_cast<std::size_t>(n));
  for (py::ssize_t i = 0; i < n; i++) {
    // R is stored row by row, nine doubles per image. For i = 2 and k = 5 the source is element
    // 23, and it goes to R[1][2] of pose 2.
    for (int k = 0; k < 9; k++) p.poses[i].R[k / 3][k % 3] = R.data()[9 * i + k];
    for (int k = 0; k < 3; k++) p.poses[i].t[k] = t.data()[3 * i + k];
  }
  const Array X = as_rows(points_obj, "points", 3, 0, &np);
  // Points are kept as one flat list x0, y0, z0, x1 and so on, so the rest of the file gets the
  // number of points by dividing its size by 3.
  p.points.assign(X.data(), X.data() + 3 * np);
  p.observations = observations_of(observations);
  return p;
}

// The inverse of the pose loop in problem_of: the same row-major index k, written into a newly
// allocated array that does not refer to p.
py::array_t<double> rotations_of(const BundleProblem& p) {
  const py::ssize_t n = static_cast<py::ssize_t>(p.poses.size());
  py::array_t<double> R({n, static_cast<py::ssize_t>(3), static_cast<py::ssize_t>(3)});
  for (py::ssize_t i = 0; i < n; i++)
    for (int k = 0; k < 9; k++) R.mutable_data()[9 * i + k] = p.poses[i].R[k / 3][k % 3];
  return R;
}

py::array_t<double> translations_of(const BundleProblem& p) {
  const py::ssize_t n = static_cast<py::ssize_t>(p.poses.size());
  py::array_t<double> t({n, static_cast<py::ssize_t>(3)});
  for (py::ssize_t i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) t.mutable_data()[3 * i + k] = p.poses[i].t[k];
  return t;
}

// The elements are widened to long long whatever T is, so Python sees one integer dtype for ids,
// sizes and camera indices alike.
template <typename T>
IntArray int_array(const std::vector<T>& v) {
  IntArray a(static_cast<py::ssize_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); i++) a.mutable_data()[i] = static_cast<long long>(v[i]);
  return a;
}

BundleOptions::Loss loss_named(const py::object& loss) {
  if (loss.is_none()) return BundleOptions::Loss::None;
  // The argument is turned into text first, so an object of another type, such as 3, reaches the
  // ValueError at the end instead of a TypeError. The comparison is case-sensitive: "Huber" is
  // refused.
  const std::string name = py::str(loss);
  if (name == "none") return BundleOptions::Loss::None;
  if (name == "huber") return BundleOptions::Loss::Huber;
  if (name == "cauchy") return BundleOptions::Loss::Cauchy;
  throw py::value_error("loss must be None, 'huber' or 'cauchy', got '" + name + "'");
}

// Creates Python objects throughout, so it must run with the GIL held. The arrays are copies, and
// m can be destroyed afterwards.
PyColmapModel to_python(const Zelkon::ColmapModel& m) {
  const BundleProblem& p = m.problem;
  PyColmapModel out;
  out.cameras = p.cameras;
  out.image_camera = int_array(p.image_camera);
  out.R = rotations_of(p);
  out.t = translations_of(p);
  out.points = new_matrix(p.points.data(), static_cast<py::ssize_t>(p.points.size() / 3), 3);
  // One float64 array holds both indices and pixels. A double represents every int exactly, so
  // observations_of gets the same indices back when the model is written.
  py::array_t<double> obs({static_cast<py::ssize_t>(p.observations.size()), static_cast<py::ssize_t>(4)});
  for (std::size_t k = 0; k < p.observations.size(); k++) {
    double* row = obs.mutable_data() + 4 * k;
    row[0] = p.observations[k].image;
    row[1] = p.observations[k].point;
    row[2] = p.observations[k].u;
    row[3] = p.observations[k].v;
  }
  out.observations = obs;
  out.image_names = m.image_names;
  out.image_ids = int_array(m.image_ids);
  out.camera_ids = int_array(m.camera_ids);
  out.point_ids = int_array(m.point_ids);
  out.camera_widths = int_array(m.camera_widths);
  out.camera_heights = int_array(m.camera_heights);
  return out;
}

Zelkon::ColmapModel from_python(const PyColmapModel& m) {
  Zelkon::ColmapModel out;
  // The attributes can be reassigned from Python at any time, so everything is checked again here.
  // The cameras are wrapped as a Python object only to go through the same problem_of as the
  // arguments of bundle_adjust.
  out.problem = problem_of(py::cast(m.cameras), m.image_camera, m.R, m.t, m.points, m.observations);
  // These counts come from the problem just built and fix the length that each optional list must
  // have if it is given.
  const py::ssize_t images = static_cast<py::ssize_t>(out.problem.poses.size());
  const py::ssize_t cameras = static_cast<py::ssize_t>(out.problem.cameras.size());
  const py::ssize_t points = static_cast<py::ssize_t>(out.problem.points.size() / 3);
  out.image_names = m.image_names;
  for (long long v : optional_integers(m.image_ids, "image_ids", images, 1, INT_MAX)) out.image_ids.push_back(static_cast<int>(v));
  for (long long v : optional_integers(m.camera_ids, "camera_ids", cameras, 1, INT_MAX)) out.camera_ids.push_back(static_cast<int>(v));
  // The upper bound is 2**53 because the ids pass through float64, which represents every whole
  // number up to there exactly. Point ids stay 64-bit, while the other ids are bounded by INT_MAX
  // and narrowed to int.
  out.point_ids = optional_integers(m.point_ids, "point_ids", points, 1, (1LL << 53));
  for (long long v : optional_integers(m.camera_widths, "camera_widths", cameras, 1, INT_MAX)) out.camera_widths.push_back(static_cast<int>(v));
  for (long long v : optional_integers(m.camera_heights, "camera_heights", cameras, 1, INT_MAX)) out.camera_heights.push_back(static_cast<int>(v));
  return out;
}

}  // namespace

// Each class is registered before the functions that take or return it, so pybind11 can show its
// Python name in their signatures.
void bind_bundle(py::module_& m) {
  py::class_<BundleAdjustment>(m, "BundleAdjustment",
                               "The adjusted reconstruction (new arrays) and the solver's summary.")
      .def_readonly("cameras", &BundleAdjustment::cameras, "The cameras, refined as asked.")
      .def_readonly("R", &BundleAdjustment::R, "(n, 3, 3) rotations, x_cam = R X + t.")
      .def_readonly("t", &BundleAdjustment::t, "(n, 3) translations.")
      .def_readonly("points", &BundleAdjustment::points, "(m, 3) points.")
      .def_readonly("iterations", &BundleAdjustment::iterations)
      .def_readonly("initial_cost", &BundleAdjustment::initial_cost,
                    "1/2 sum rho(|r_i|^2) at the start (pixels squared).")
      .def_readonly("final_cost", &BundleAdjustment::final_cost, "The same at the result.")
      .def_readonly("initial_rms", &BundleAdjustment::initial_rms,
                    "sqrt(sum |r_i|^2 / N) in pixels at the start, no loss applied.")
      .def_readonly("final_rms", &BundleAdjustment::final_rms, "The same at the result.");

  // Runs in three phases: arguments are copied into C++ structures with the GIL held, the solver
  // runs without it, and the result is turned into new Python arrays once it is held again.
  m.def(
      "bundle_adjust",
      [](const py::object& cameras, const py::object& image_camera, const py::object& R,
         const py::object& t, const py::object& points, const py::object& observations,
         const py::object& loss, double loss_scale, bool refine_focal,
         bool refine_principal_point, bool refine_distortion, const py::object& fixed_images,
         bool fix_scale, const py::object& max_iterations, const py::object& threads,
         double function_tolerance, const py::object& progress) {
        // p is a private copy of all the input. The solver refines it in place, and the result is
        // read back from it, so the caller's arrays are left unchanged.
        BundleProblem p = problem_of(cameras, image_camera, R, t, points, observations);
        BundleOptions o;
        o.loss = loss_named(loss);
        o.loss_scale = loss_scale;
        o.refine_focal = refine_focal;
        o.refine_principal_point = refine_principal_point;
        o.refine_distortion = refine_distortion;
        // None leaves the list at its default, and so does an empty list, since nothing is
        // appended. The length is measured first because integers needs an exact one. Negative
        // numbers are not refused here but go on to the library.
        if (!fixed_images.is_none()) {
          py::ssize_t k = 0;
          as_shape(fixed_images, "fixed_images", {-1}, &k);
          for (long long i : integers(fixed_images, "fixed_images", k, INT_MIN, INT_MAX))
            o.fixed_images.push_back(static_cast<int>(i));
        }
        o.fix_scale = fix_scale;
        // 0 iterations is accepted. Both counts arrive as Python objects so that int_arg can name
        // the argument and its range in a refusal.
        o.max_iterations = int_arg(max_iterations, "max_iterations", 0, INT_MAX);
        o.threads = int_arg(threads, "threads", 0, 4096);
        o.function_tolerance = function_tolerance;
        // progress: True prints a line per iteration, a callable is called instead.
        std::optional<py::error_already_set> raised;
        if (PyCallable_Check(progress.ptr())) {
          // Called while the main call has released the GIL, so it must acquire it before touching
          // raised or any Python object. The captures are references to locals of this call, which
          // outlive the solver run.
          o.progress = [&](int iteration, double cost) {
            py::gil_scoped_acquire gil;
            if (raised) return;
            try {
              progress(iteration, cost);
            } catch (py::error_already_set& e) {
              // A Python exception must not unwind through the solver, so it is kept and thrown
              // after the run. The solver is not stopped: it goes on to its end, and later calls
              // return at once without calling progress again.
              raised = std::move(e);
            }
          };
        } else if (py::isinstance<py::bool_>(progress) && progress.cast<bool>()) {
          // Printing runs Python code and needs the GIL as well. The flush makes each line appear
          // during the run even when stdout is buffered.
          o.progress = [](int iteration, double cost) {
            py::gil_scoped_acquire gil;
            py::print("bundle_adjust: iteration", iteration, "cost", cost, py::arg("flush") = true);
          };
        } else if (!(py::isinstance<py::bool_>(progress) || progress.is_none())) {
          // Only False and None mean silence. Numbers are refused, so progress=1 raises instead of
          // being read as True.
          throw py::type_error("progress must be True, False or a callable");
        }
        Zelkon::BundleResult r;
        {
          // Other Python threads can run during the solve. The block ends before any exception is
          // thrown or array created, because both need the GIL back.
          py::gil_scoped_release release;
          r = Zelkon::bundle_adjust(p, o);
        }
        // The callback's own exception goes first, so the caller sees that error rather than the
        // solver's message or a result.
        if (raised) throw *raised;
        if (!r.success) throw py::value_error(std::string("bundle_adjust: ") + r.message);
        // The values follow the declaration order of BundleAdjustment. Four of them are doubles in
        // a row, so a swap among those would still compile.
        return BundleAdjustment{p.cameras, rotations_of(p), translations_of(p),
                                new_matrix(p.points.data(), static_cast<py::ssize_t>(p.points.size() / 3), 3),
                                r.iterations, r.initial_cost, r.final_cost, r.initial_rms, r.final_rms};
      },
      py::arg("cameras"), py::arg("image_camera"), py::arg("R"), py::arg("t"), py::arg("points"),
      py::arg("observations"), py::kw_only(), py::arg("loss") = py::none(),
      py::arg("loss_scale") = 1.0, py::arg("refine_focal") = false,
      py::arg("refine_principal_point") = false, py::arg("refine_distortion") = false,
      py::arg("fixed_images") = py::none(), py::arg("fix_scale") = true,
      py::arg("max_iterations") = 100, py::arg("threads") = 1,
      py::arg("function_tolerance") = 1e-6, py::arg("progress") = false,
      "Refine every pose (R (n, 3, 3), t (n, 3); x_cam = R X + t), every point (points (m, 3)) "
      "and, when asked, the intrinsics of the cameras (a list of zelkon.Camera; image_camera "
      "(n,) names each image's) against observations: an (k, 4) array of image, point, u, v "
      "(pixels of the distorted image) or a structured array with those fields. loss is None, "
      "'huber' or 'cauchy' with loss_scale in pixels. fixed_images: poses held constant "
      "(default: the first image, and with fix_scale the distance between the first two "
      "centres). threads=0 uses every core (problems under 50,000 observations run on one). "
      "progress=True prints a line per iteration; a "
      "callable is called with (iteration, cost) instead. Returns a BundleAdjustment with new "
      "arrays; refused input raises ValueError saying why.");

  // The vector fields are converted by copy through pybind11/stl.h: appending to model.image_names
  // changes a temporary list, and a whole new list has to be assigned instead. The array fields
  // are the stored objects themselves, so editing model.R in place does change the model.
  py::class_<PyColmapModel>(m, "ColmapModel",
                            "A COLMAP model: the arrays of bundle_adjust, with COLMAP's names, "
                            "ids and image sizes. Pixels and principal points are in Zelkon's "
                            "convention (top-left pixel centre at 0, 0).")
      .def(py::init([](std::vector<CameraModel> cameras, py::object image_camera, py::object R,
                       py::object t, py::object points, py::object observations,
                       std::vector<std::string> image_names, py::object image_ids,
                       py::object camera_ids, py::object point_ids, py::object camera_widths,
                       py::object camera_heights) {
             // Nothing is checked or copied from the arrays here. A model with R of shape (2, 3)
             // can be built, and the ValueError comes only when write_colmap_text converts it.
             return PyColmapModel{std::move(cameras), image_camera, R, t, points, observations,
                                  std::move(image_names), image_ids, camera_ids, point_ids,
                                  camera_widths, camera_heights};
           }),
           py::arg("cameras"), py::arg("image_camera"), py::arg("R"), py::arg("t"),
           py::arg("points"), py::arg("observations"), py::kw_only(),
           py::arg("image_names") = std::vector<std::string>(), py::arg("image_ids") = py::none(),
           py::arg("camera_ids") = py::none(), py::arg("point_ids") = py::none(),
           py::arg("camera_widths") = py::none(), py::arg("camera_heights") = py::none())
      .def_readwrite("cameras", &PyColmapModel::cameras)
      .def_readwrite("image_camera", &PyColmapModel::image_camera)
      .def_readwrite("R", &PyColmapModel::R)
      .def_readwrite("t", &PyColmapModel::t)
      .def_readwrite("points", &PyColmapModel::points)
      .def_readwrite("observations", &PyColmapModel::observations,
                     "(k, 4) image, point, u, v; image by image.")
      .def_readwrite("image_names", &PyColmapModel::image_names)
      .def_readwrite("image_ids", &PyColmapModel::image_ids)
      .def_readwrite("camera_ids", &PyColmapModel::camera_ids)
      .def_readwrite("point_ids", &PyColmapModel::point_ids)
      .def_readwrite("camera_widths", &PyColmapModel::camera_widths)
      .def_readwrite("camera_heights", &PyColmapModel::camera_heights);

  m.def(
      "read_colmap_text",
      [](const std::string& folder) {
        Zelkon::ColmapModel model;
        std::string error;
        bool ok;
        {
          // The files are parsed into plain C++ structures, so the GIL is not needed. It is held
          // again when the block closes, before the error is raised or to_python builds its
          // arrays.
          py::gil_scoped_release release;
          ok = Zelkon::read_colmap_text(folder, model, &error);
        }
        if (!ok) throw py::value_error(error);
        return to_python(model);
      },
      py::arg("folder"),
      "Read folder/cameras.txt, images.txt and points3D.txt (COLMAP's text model) into a "
      "ColmapModel. COLMAP's half-pixel convention is converted. A malformed file raises "
      "ValueError naming the file, the line and what was wrong.");

  m.def(
      "write_colmap_text",
      [](const std::string& folder, const PyColmapModel& model) {
        // The conversion comes before the GIL is released and before any file is touched, so a
        // wrong shape or id raises with nothing written. m is a full copy, and another thread
        // changing the model during the write does not affect the output.
        const Zelkon::ColmapModel m = from_python(model);
        std::string error;
        bool ok;
        {
          py::gil_scoped_release release;
          ok = Zelkon::write_colmap_text(folder, m, &error);
        }
        if (!ok) throw py::value_error(error);
      },
      py::arg("folder"), py::arg("model"),
      "Write a ColmapModel as COLMAP's cameras.txt, images.txt and points3D.txt into folder "
      "(which must exist). Refused models raise ValueError and write nothing.");
}

}  // namespace zelkon_python
