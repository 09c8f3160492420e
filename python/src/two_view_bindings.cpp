// Two-view geometry: relative_pose_5pt, estimate_relative_pose (pixels through zelkon.Camera
// models) and its bearings form, estimate_homography, estimate_fundamental and
// decompose_homography. Refused input raises ValueError with the library's message; a run
// that finds no model returns a result with success False and the reason in `message`.
#include <pybind11/stl.h>
#include <zelkon/camera_model.h>
#include <zelkon/two_view.h>

#include <climits>
#include <string>
#include <vector>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// Also describes a run that found no pose: success is then False, message gives the reason and
// inliers still has one entry per match. The fields are filled by position in to_python, so the
// two must change together.
struct RelativePose {
  bool success;
  py::array_t<double> R;      // (3, 3)
  py::array_t<double> t;      // (3,)
  py::array_t<bool> inliers;  // (n,)
  int inlier_count;
  int iterations;
  double rms;
  std::string message;
};

// One C++ layout serves both estimators. The neutral name M is not visible in Python, where the
// registrations below expose it as H or as F.
struct MatrixResult {  // homography (H) or fundamental matrix (F)
  bool success;
  py::array_t<double> M;  // (3, 3)
  py::array_t<bool> inliers;
  int inlier_count;
  int iterations;
  double rms;
  std::string message;
};

struct RelativePose5pt {
  py::array_t<double> R;
  py::array_t<double> t;
};

// One candidate motion from a homography. t and normal are both (3,) arrays, so mixing up their
// order in the positional initialiser would go unnoticed by the compiler.
struct Motion {
  py::array_t<double> R;
  py::array_t<double> t;
  py::array_t<double> normal;
};

// Gathers the options that the four robust estimators share, so their limits are the same
// everywhere. max_error and confidence are passed on unchanged, and judging their ranges is left
// to the library.
Zelkon::TwoViewOptions make_options(double max_error, double confidence,
                                    const py::object& max_iterations,
                                    const py::object& min_iterations, unsigned long long seed,
                                    bool refine) {
  Zelkon::TwoViewOptions o;
  o.max_error = max_error;
  o.confidence = confidence;
  o.max_iterations = int_arg(max_iterations, "max_iterations", 1, INT_MAX);
  // Uses o.max_iterations as its upper limit, so the line above must run first. With
  // max_iterations = 100, a min_iterations of 200 is out of range, while 0 to 100 is accepted.
  o.min_iterations = int_arg(min_iterations, "min_iterations", 0, o.max_iterations);
  // The unsigned type already rules out a negative seed: pybind11 fails to convert it and raises
  // TypeError before the binding body runs.
  o.seed = seed;
  o.refine = refine;
  return o;
}

// Converts the library's one-char-per-match flags to a numpy bool array of the same length, so it
// can index the match arrays directly. The comparison with 0 maps any non-zero char to true.
py::array_t<bool> mask_of(const std::vector<char>& flags) {
  py::array_t<bool> mask(static_cast<py::ssize_t>(flags.size()));
  bool* out = mask.mutable_data();
  for (std::size_t i = 0; i < flags.size(); i++) out[i] = flags[i] != 0;
  return mask;
}

// Refused input (the library leaves the inlier flags empty then) raises ValueError.
template <class Result>
void raise_if_refused(const Result& r) {
  // Both conditions are needed. A run on 50 matches that finds no model has success false but 50
  // flags, and goes back to Python as an ordinary result; only a failure with no flags at all
  // counts as refused.
  if (!r.success && r.inliers.empty()) throw py::value_error(r.message);
}

// Needs the GIL, since it creates arrays and may raise. The callers meet this by passing it the
// value that run_on_matches returns, by which time the GIL is held again.
RelativePose to_python(const Zelkon::RelativePoseResult& r) {
  raise_if_refused(r);
  // The address of R[0][0] stands for the whole matrix: a 3 x 3 built-in array is nine consecutive
  // doubles in row order.
  return {r.success,
          new_matrix(&r.pose.R[0][0], 3, 3),
          new_vector(r.pose.t, 3),
          mask_of(r.inliers),
          r.inlier_count,
          r.iterations,
          r.rms,
          std::string(r.message)};
}

// The matrix comes as a separate pointer because the library's result types name it differently, H
// in one and F in the other. M points into r, so r has to be a live object for the whole call, not
// a temporary that has already ended.
template <class Result>
MatrixResult matrix_result(const Result& r, const double* M) {
  raise_if_refused(r);
  return {r.success, new_matrix(M, 3, 3),   mask_of(r.inliers), r.inlier_count, r.iterations,
          r.rms,     std::string(r.message)};
}

// The two (n, cols) arrays of the matches, copied while the GIL is held.
struct Matches {
  // An int because that is how the library takes the number of matches. a and b hold n rows each,
  // stored one after another.
  int n;
  std::vector<double> a, b;
};

// Makes private copies so that the estimator's input cannot change while the GIL is released and
// other Python threads may write to the source arrays. The Array objects also end here, with the
// GIL still held.
Matches read_matches(const py::handle& a_obj, const py::handle& b_obj, py::ssize_t cols,
                     const char* a_name, const char* b_name) {
  py::ssize_t n = 0, k = 0;
  // The minimum of 0 rows lets short inputs through, even empty ones. How many matches an
  // estimator needs differs between models, so that decision is left to the library.
  Array a = as_rows(a_obj, a_name, cols, 0, &n);
  Array b = as_rows(b_obj, b_name, cols, 0, &k);
  // Compared before the copy because the Matches struct has a single n for both sides: row i of a
  // is paired with row i of b.
  require_same_count(n, a_name, k, b_name);
  Matches m;
  m.n = static_cast<int>(n);
  // Copies cols * n doubles: 100 pixel matches give 200 values, 100 bearings give 300.
  m.a.assign(a.data(), a.data() + cols * n);
  m.b.assign(b.data(), b.data() + cols * n);
  return m;
}

// Reads the two (n, cols) arrays, then runs call(n, a, b) without the GIL.
template <class Call>
auto run_on_matches(const py::handle& a, const py::handle& b, py::ssize_t cols, const char* a_name,
                    const char* b_name, Call call) {
  // The order of these two declarations matters. The matches are read while the GIL is held, and
  // as locals are destroyed in reverse order, the GIL is taken back before the function returns.
  // The caller can therefore build Python objects from the result at once.
  const Matches mt = read_matches(a, b, cols, a_name, b_name);
  py::gil_scoped_release release;
  // call must keep to C++ data, since the GIL is not held while it runs.
  return call(mt.n, mt.a.data(), mt.b.data());
}

// Returns a reference to the model inside the Python object, not a copy. It stays valid as long as
// that object does, which the bindings ensure by holding their arguments until they return.
const Zelkon::CameraModel& as_camera(const py::object& obj, const char* name) {
  if (!py::isinstance<Zelkon::CameraModel>(obj))
    throw py::type_error(std::string(name) + " must be a zelkon.Camera, got " +
                         std::string(py::str(py::type::of(obj).attr("__name__"))));
  return obj.cast<const Zelkon::CameraModel&>();
}

// Appended to the text of each robust estimator, so the shared options are described once. The
// leading space separates it from the sentence before it.
const char* kOptionsDoc =
    " Options (keyword-only): max_error (inlier threshold, default 1.0: pixels for the pixel "
    "forms, radians below pi/2 for bearings), confidence (in (0, 1), default 0.9999), "
    "max_iterations (default 10000), min_iterations (default 0), seed (default 0: the same "
    "seed gives the same result), refine (final refinement, default True). Refused input "
    "raises ValueError.";

}  // namespace

void bind_two_view(py::module_& m) {
  // Joined at run time because the shared options text is a pointer, not a literal that the
  // compiler could concatenate. The order of initialisation is no concern, as the string is built
  // when the binding function is called.
  static const std::string kRelativeDoc =
      std::string(
          "Robust relative pose of two calibrated cameras from matched pixels p1 (n, 2) in "
          "camera1's image and p2 (n, 2) in camera2's (zelkon.Camera; camera2 defaults to "
          "camera1): x2 = R @ x1 + t, camera 1 to camera 2 as OpenCV's recoverPose, |t| = 1. "
          "LO-RANSAC over five-point samples, MSAC on the Sampson error in pixels through the "
          "camera models, cheirality of the inliers, refinement on the essential manifold. A "
          "pure rotation returns success False with a message.") +
      kOptionsDoc;
  static const std::string kBearingsDoc =
      std::string(
          "estimate_relative_pose from camera-frame bearings b1, b2 (n, 3, any non-zero "
          "length); max_error is required here: an angle in radians below pi/2, about "
          "p / f for p pixels at a focal length of f pixels.") +
      kOptionsDoc;

  py::class_<RelativePose>(m, "RelativePoseResult",
                           "Result of estimate_relative_pose: x2 = R @ x1 + t, |t| = 1.")
      .def_readonly("success", &RelativePose::success)
      .def_readonly("R", &RelativePose::R, "(3, 3) rotation, camera 1 to camera 2.")
      .def_readonly("t", &RelativePose::t, "(3,) unit translation, camera 1 to camera 2.")
      .def_readonly("inliers", &RelativePose::inliers,
                    "(n,) bool: Sampson error below max_error, in front of both cameras.")
      .def_readonly("inlier_count", &RelativePose::inlier_count)
      .def_readonly("iterations", &RelativePose::iterations, "Five-point samples drawn.")
      .def_readonly("rms", &RelativePose::rms, "RMS Sampson error over the inliers.")
      .def_readonly("message", &RelativePose::message,
                    "Empty on success; otherwise why no pose was found.")
      .def("__repr__", [](const RelativePose& r) {
        // The message is added only when there is one, so a successful result prints without an
        // empty message field. std::to_string writes rms with six decimals, so 0.25 appears as
        // 0.250000.
        return "RelativePoseResult(success=" + std::string(r.success ? "True" : "False") +
               ", inlier_count=" + std::to_string(r.inlier_count) +
               ", iterations=" + std::to_string(r.iterations) + ", rms=" + std::to_string(r.rms) +
               (r.message.empty() ? "" : ", message='" + r.message + "'") + ")";
      });

  py::class_<RelativePose5pt>(m, "RelativePose5pt",
                              "A pose of relative_pose_5pt: x2 = R @ x1 + t, |t| = 1.")
      .def_readonly("R", &RelativePose5pt::R)
      .def_readonly("t", &RelativePose5pt::t);

  m.def(
      "relative_pose_5pt",
      [](const py::object& b1_obj, const py::object& b2_obj) {
        // Exactly five rows are demanded, as the solver works on fixed 5 x 3 arrays. Any other
        // count is rejected here.
        Array b1 = as_shape(b1_obj, "b1", {5, 3});
        Array b2 = as_shape(b2_obj, "b2", {5, 3});
        double q1[5][3], q2[5][3];
        for (int k = 0; k < 5; k++)
          for (int j = 0; j < 3; j++) {
            // Copies into plain C arrays, which gives the solver its parameter type and lets it
            // run without reference to the numpy objects.
            q1[k][j] = b1.at(k, j);
            q2[k][j] = b2.at(k, j);
          }
        // Ten slots are enough because the five-point problem leads to a polynomial of degree ten,
        // which has at most ten real roots.
        Zelkon::CameraPose poses[10];
        int n;
        {
          py::gil_scoped_release release;
          // The return value tells how many slots of poses were filled; the slots from n on must
          // not be read. 0 is a normal outcome and leads to an empty list.
          n = Zelkon::relative_pose_5pt(q1, q2, poses);
        }
        std::vector<RelativePose5pt> out;
        // Runs after the release block because each new array needs the GIL.
        for (int i = 0; i < n; i++)
          out.push_back({new_matrix(&poses[i].R[0][0], 3, 3), new_vector(poses[i].t, 3)});
        // pybind11/stl.h turns the vector into a Python list; without that include the return type
        // could not be converted.
        return out;
      },
      py::arg("b1"), py::arg("b2"),
      "Every relative pose (x2 = R @ x1 + t, |t| = 1) of five matched bearings b1, b2 ((5, 3) "
      "each, camera frames, any non-zero length) that puts all five points in front of both "
      "cameras: a list of up to ten RelativePose5pt (Nister's five-point method), empty for "
      "non-finite, zero or coincident bearings.");

  m.def(
      "estimate_relative_pose",
      [](const py::object& p1, const py::object& p2, const py::object& camera1,
         const py::object& camera2, double max_error, double confidence,
         const py::object& max_iterations, const py::object& min_iterations,
         unsigned long long seed, bool refine) {
        const Zelkon::CameraModel& c1 = as_camera(camera1, "camera1");
        // When camera2 is None both names refer to the same model. Both branches are const
        // references to existing objects, so no temporary is created and nothing is copied.
        const Zelkon::CameraModel& c2 = camera2.is_none() ? c1 : as_camera(camera2, "camera2");
        // The options are checked before the matches are read, so a bad option is reported first
        // and without the cost of copying the arrays.
        const Zelkon::TwoViewOptions o =
            make_options(max_error, confidence, max_iterations, min_iterations, seed, refine);
        // The lambda takes c1, c2 and o by reference and runs to completion inside run_on_matches,
        // so they are still alive. Its result comes back with the GIL held, as to_python requires.
        return to_python(
            run_on_matches(p1, p2, 2, "p1", "p2", [&](int n, const double* a, const double* b) {
              return Zelkon::estimate_relative_pose(n, a, b, c1, c2, o);
            }));
      },
      py::arg("p1"), py::arg("p2"), py::kw_only(), py::arg("camera1"),
      py::arg("camera2") = py::none(), py::arg("max_error") = 1.0, py::arg("confidence") = 0.9999,
      py::arg("max_iterations") = 10000, py::arg("min_iterations") = 0, py::arg("seed") = 0ull,
      py::arg("refine") = true, kRelativeDoc.c_str());

  m.def(
      "estimate_relative_pose_bearings",
      [](const py::object& b1, const py::object& b2, double max_error, double confidence,
         const py::object& max_iterations, const py::object& min_iterations,
         unsigned long long seed, bool refine) {
        // The same options as the pixel form, but max_error is an angle here, which is why it has
        // no default: the 1.0 that means one pixel there would be about 57 degrees. For 2 pixels
        // at a focal length of 1000 pixels, 0.002 is a fitting value.
        const Zelkon::TwoViewOptions o =
            make_options(max_error, confidence, max_iterations, min_iterations, seed, refine);
        // Three columns per match instead of two, and no camera is involved because bearings are
        // already in the camera frames.
        return to_python(
            run_on_matches(b1, b2, 3, "b1", "b2", [&](int n, const double* a, const double* b) {
              return Zelkon::estimate_relative_pose_bearings(n, a, b, o);
            }));
      },
      py::arg("b1"), py::arg("b2"), py::kw_only(), py::arg("max_error"),
      py::arg("confidence") = 0.9999, py::arg("max_iterations") = 10000,
      py::arg("min_iterations") = 0, py::arg("seed") = 0ull, py::arg("refine") = true,
      kBearingsDoc.c_str());

  py::class_<MatrixResult>(m, "HomographyResult", "Result of estimate_homography: p2 ~ H @ p1.")
      .def_readonly("success", &MatrixResult::success)
      .def_readonly("H", &MatrixResult::M, "(3, 3), pixels to pixels, H[2, 2] = 1.")
      .def_readonly("inliers", &MatrixResult::inliers, "(n,) bool: transfer error below max_error.")
      .def_readonly("inlier_count", &MatrixResult::inlier_count)
      .def_readonly("iterations", &MatrixResult::iterations, "Four-point samples drawn.")
      .def_readonly("rms", &MatrixResult::rms,
                    "RMS transfer error in image 2 over the inliers, px.")
      .def_readonly("message", &MatrixResult::message);
  // The fundamental matrix's result has F in place of H: a class of its own.
  struct FundamentalView : MatrixResult {};
  // pybind11 allows one registration per C++ type, so binding MatrixResult a second time would
  // raise an error at import. The empty derived type gives Python a separate class while it reuses
  // the fields of the base.
  py::class_<FundamentalView>(m, "FundamentalResult",
                              "Result of estimate_fundamental: p2^T F p1 = 0, rank 2, |F| = 1.")
      .def_readonly("success", &FundamentalView::success)
      .def_readonly("F", &FundamentalView::M, "(3, 3), rank 2, Frobenius norm 1.")
      .def_readonly("inliers", &FundamentalView::inliers,
                    "(n,) bool: Sampson error below max_error.")
      .def_readonly("inlier_count", &FundamentalView::inlier_count)
      .def_readonly("iterations", &FundamentalView::iterations, "Seven-point samples drawn.")
      .def_readonly("rms", &FundamentalView::rms, "RMS Sampson error over the inliers, px.")
      .def_readonly("message", &FundamentalView::message);
  py::class_<Motion>(m, "HomographyMotion",
                     "A decomposition of a homography: x2 = R @ x1 + t (|t| = 1) and the "
                     "plane's unit normal in camera 1 (normal @ X = d > 0 on the plane).")
      .def_readonly("R", &Motion::R)
      .def_readonly("t", &Motion::t)
      .def_readonly("normal", &Motion::normal);

  static const std::string kHomographyDoc =
      std::string(
          "Robust homography p2 ~ H @ p1 from matched pixels p1, p2 (n, 2): LO-RANSAC "
          "over normalised four-point DLT samples, MSAC on the transfer error in image "
          "2 (max_error in pixels), refinement of the eight parameters.") +
      kOptionsDoc;
  static const std::string kFundamentalDoc =
      std::string(
          "Robust fundamental matrix p2^T F p1 = 0 from matched pixels p1, p2 (n, 2): "
          "LO-RANSAC over seven-point samples, MSAC on the Sampson error (max_error in "
          "pixels), eight-point local optimisation, rank-2 refinement.") +
      kOptionsDoc;
  m.def(
      "estimate_homography",
      [](const py::object& p1, const py::object& p2, double max_error, double confidence,
         const py::object& max_iterations, const py::object& min_iterations,
         unsigned long long seed, bool refine) {
        const Zelkon::TwoViewOptions o =
            make_options(max_error, confidence, max_iterations, min_iterations, seed, refine);
        // Kept in a named variable because the next step needs two things from it, the result
        // itself and a pointer to the matrix inside it.
        const Zelkon::HomographyResult r =
            run_on_matches(p1, p2, 2, "p1", "p2", [&](int n, const double* a, const double* b) {
              return Zelkon::estimate_homography(n, a, b, o);
            });
        // A refused input raises in here, before any array is made; a run without a model still
        // returns an object, with success False.
        return matrix_result(r, &r.H[0][0]);
      },
      py::arg("p1"), py::arg("p2"), py::kw_only(), py::arg("max_error") = 1.0,
      py::arg("confidence") = 0.9999, py::arg("max_iterations") = 10000,
      py::arg("min_iterations") = 0, py::arg("seed") = 0ull, py::arg("refine") = true,
      kHomographyDoc.c_str());
  m.def(
      "estimate_fundamental",
      [](const py::object& p1, const py::object& p2, double max_error, double confidence,
         const py::object& max_iterations, const py::object& min_iterations,
         unsigned long long seed, bool refine) {
        const Zelkon::TwoViewOptions o =
            make_options(max_error, confidence, max_iterations, min_iterations, seed, refine);
        const Zelkon::FundamentalResult r =
            run_on_matches(p1, p2, 2, "p1", "p2", [&](int n, const double* a, const double* b) {
              return Zelkon::estimate_fundamental(n, a, b, o);
            });
        // Wraps the common result in the derived type by aggregate initialisation of its base.
        // Returning the MatrixResult directly would show up in Python as a HomographyResult,
        // without F.
        return FundamentalView{matrix_result(r, &r.F[0][0])};
      },
      py::arg("p1"), py::arg("p2"), py::kw_only(), py::arg("max_error") = 1.0,
      py::arg("confidence") = 0.9999, py::arg("max_iterations") = 10000,
      py::arg("min_iterations") = 0, py::arg("seed") = 0ull, py::arg("refine") = true,
      kFundamentalDoc.c_str());
  m.def(
      "decompose_homography",
      [](const py::object& H_obj, const py::object& camera1, const py::object& camera2) {
        // Both cameras matter because H maps pixels to pixels, while the motions are expressed in
        // camera coordinates. As in the pose estimator, camera2 falls back to camera1.
        const Zelkon::CameraModel& c1 = as_camera(camera1, "camera1");
        const Zelkon::CameraModel& c2 = camera2.is_none() ? c1 : as_camera(camera2, "camera2");
        Array Ha = as_shape(H_obj, "H", {3, 3});
        // The solver takes a 3 x 3 built-in array, so the values are copied element by element,
        // row i and column j unchanged.
        double H[3][3];
        for (int i = 0; i < 3; i++)
          for (int j = 0; j < 3; j++) H[i][j] = Ha.at(i, j);
        Zelkon::HomographyMotion motions[4];
        // Called with the GIL held, unlike the estimators: it works on a single matrix, not on a
        // set of matches. motions has room for the four decompositions a homography can have, and
        // n says how many were filled.
        const int n = Zelkon::decompose_homography(H, c1, c2, motions);
        std::vector<Motion> out;
        // Copies only the first n entries. With n = 0 the loop does not run and Python receives an
        // empty list, not an exception.
        for (int i = 0; i < n; i++)
          out.push_back({new_matrix(&motions[i].pose.R[0][0], 3, 3),
                         new_vector(motions[i].pose.t, 3), new_vector(motions[i].normal, 3)});
        return out;
      },
      py::arg("H"), py::kw_only(), py::arg("camera1"), py::arg("camera2") = py::none(),
      "The motions of a homography H (pixels of camera1 to pixels of camera2, their pinhole "
      "part: focal lengths and principal point) that pass the visibility test: a list of up "
      "to four HomographyMotion (R, t with |t| = 1, the plane normal in camera 1), usually "
      "two; empty for a singular or non-finite H and for a pure rotation.");
}

}  // namespace zelkon_python
