/*
 * Binds point triangulation for Python, for a single point or for N tracks seen by the same k
 * views, from pinhole pixels or camera-frame directions, and for batches also through camera
 * models. A binding first turns its arguments into arrays of checked shape while it holds the GIL,
 * then passes raw pointers to the library with the GIL released, and wraps the output once the GIL
 * is back. Where the number of views is free, it is read from the observations first, because the
 * shapes demanded of K, R and t depend on it. The batch forms share one runner, which allocates
 * the output, and differ only in the library call they hand to it.
 */
#include <zelkon/camera_model.h>
#include <zelkon/triangulation.h>
#include <zelkon/triangulation_batch.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// Shared by the four single-point bindings. The meaning of error depends on which of them produced
// it, so values from different forms are not comparable as they stand.
struct Triangulation {
  py::array_t<double> point;  // (3,)
  double error;               // see the C++ function for each form's measure
};

// X is a stack buffer of the calling binding, so the point goes into an array of its own. That
// creates a Python object, which is why the callers come here after their GIL-free block has
// closed.
Triangulation result(const double X[3], double error) { return {new_vector(X, 3), error}; }

// (k, rows, cols) per view or, when `shared`, also one (rows, cols) block for every view
// (one K for all views). cols 0: (k, rows) vectors.
Array per_view(const py::object& obj, const char* name, py::ssize_t k, py::ssize_t rows,
               py::ssize_t cols, bool shared = false) {
  // Only a real two-dimensional numpy array counts as one block for all views. A nested list skips
  // this branch and is held to the full per-view shape below. The isinstance test has to come
  // first, since reinterpret_borrow does no checking of its own.
  if (shared && cols > 0 && py::isinstance<py::array>(obj) &&
      py::reinterpret_borrow<py::array>(obj).ndim() == 2) {
    const Array one = as_shape(obj, name, {rows, cols});
    Array all({k, rows, cols});
    // Repeats the block so that the library can index a matrix for each view without a special
    // case. For 3 x 3 blocks each copy is 9 doubles, so view 2 starts at offset 18.
    for (py::ssize_t v = 0; v < k; v++)
      std::memcpy(all.mutable_data() + v * rows * cols, one.data(), sizeof(double) * rows * cols);
    return all;
  }
  // With k = 4 and rows = 3, cols = 3 asks for (4, 3, 3), while cols = 0 asks for plain vectors,
  // (4, 3).
  std::vector<py::ssize_t> shape = {k, rows};
  if (cols > 0) shape.push_back(cols);
  // Vectors per view as cv2 stacks them, (k, rows, 1) (np.array(tvecs)).
  if (cols == 0 && py::isinstance<py::array>(obj)) {
    const auto a = py::reinterpret_borrow<py::array>(obj);
    // The ndim test must stay first: shape(2) raises an error on an array with fewer than three
    // axes. An array that fails any of the tests falls through to the general check, which then
    // judges it against (k, rows).
    if (a.ndim() == 3 && a.shape(2) == 1 && a.shape(1) == rows) {
      Array column = as_shape(obj, name, {k, rows, 1});
      // Dropping the last axis keeps the values and their order: (4, 3, 1) becomes (4, 3) with the
      // same 12 numbers. reshape returns an untyped py::array, and ensure turns it back into the
      // Array type that the callers use.
      return Array::ensure(column.reshape({k, rows}));
    }
  }
  return as_shape(obj, name, shape);
}

// A Camera (or a list of them) where the K form expects an array: camera= was meant.
void refuse_camera_in_place(const py::object& obj, const char* name) {
  bool camera = py::isinstance<Zelkon::CameraModel>(obj);
  // Only the first element of a list or tuple is looked at, which is enough to recognise a list of
  // cameras. The length test keeps [0] from being read on an empty one.
  if (!camera && (py::isinstance<py::list>(obj) || py::isinstance<py::tuple>(obj)) &&
      py::len(obj) > 0)
    camera = py::isinstance<Zelkon::CameraModel>(py::sequence(obj)[0]);
  // Raised from inside the K overload. pybind11 passes such an exception to the caller instead of
  // trying the next overload, so the user sees this hint and not a generic complaint about shapes
  // or signatures.
  if (camera)
    throw py::type_error(std::string("triangulate_batch: a zelkon.Camera was given as ") + name +
                         "; camera is keyword-only: call triangulate_batch(points, R, t, "
                         "camera=...)");
}

// One run of a batch. points and errors have a row for every track, including those without a
// finite point, so row i belongs to track i of the input; finite tells how many rows are usable.
struct TriangulationBatch {
  py::array_t<double> points;  // (N, 3)
  py::array_t<double> errors;  // (N,)
  std::size_t finite;
  int threads;
};

// (N, k, cols) observations; N and k through the pointers.
Array tracks(const py::object& obj, const char* name, py::ssize_t cols, py::ssize_t* n,
             py::ssize_t* k) {
  // The two -1 entries leave N and k open, and only the last axis is fixed: 2 for pixels, 3 for
  // directions. The extents found here become the reference for the per-view arrays, so callers
  // run this first.
  Array a = as_shape(obj, name, {-1, -1, cols});
  *n = a.shape(0);
  *k = a.shape(1);
  // One ray does not determine a depth, so fewer than two views is refused here, before any pose
  // array is read.
  if (*k < 2)
    throw py::value_error(std::string(name) + " needs at least 2 views (axis 1), got " +
                          std::to_string(*k));
  // The library takes the number of views as an int. This limit keeps the later
  // static_cast<int>(k) from changing the value.
  if (*k > 10000000) throw py::value_error("too many views");
  return a;
}

// Runs a batch without the GIL and raises ValueError when it refuses the input.
template <class Call>
TriangulationBatch run_batch(py::ssize_t n, const py::object& threads, const Call& call) {
  // The output arrays are allocated at full size while the GIL is held, and the library writes
  // straight into them, so nothing has to be copied afterwards.
  TriangulationBatch out{py::array_t<double>({n, py::ssize_t(3)}), py::array_t<double>(n), 0, 0};
  Zelkon::TriangulationBatchOptions options;
  options.threads = int_arg(threads, "threads", 0, INT_MAX);
  // Both pointers are fetched before the GIL is released. They stay valid for the call because out
  // holds the arrays.
  double* points = out.points.mutable_data();
  double* errors = out.errors.mutable_data();
  Zelkon::TriangulationBatchResult r;
  {
    py::gil_scoped_release release;
    // call runs without the GIL, so it may read array buffers and C++ values but must not create,
    // copy or destroy Python objects.
    r = call(points, errors, options);
  }
  // Checked after the GIL is back: throwing destroys out and with it two numpy arrays, which must
  // not happen without the GIL.
  if (!r.success) throw py::value_error(r.message);
  out.finite = r.finite;
  out.threads = r.threads;
  return out;
}

// camera=: one zelkon.Camera for every view, or a sequence of k of them.
std::vector<Zelkon::CameraModel> cameras_arg(const py::object& camera, py::ssize_t k) {
  using Zelkon::CameraModel;
  // The library reads one model per view from a contiguous array, so a single camera is repeated k
  // times. With k = 3 the vector holds three equal copies.
  if (py::isinstance<CameraModel>(camera))
    return std::vector<CameraModel>(static_cast<std::size_t>(k), camera.cast<CameraModel>());
  // A str is also a sequence in Python. Without the second test, a string passed by mistake would
  // be reported as a list of the wrong length instead of a wrong type.
  if (!py::isinstance<py::sequence>(camera) || py::isinstance<py::str>(camera))
    throw py::type_error("camera must be a zelkon.Camera or a list of k of them (one per view), "
                         "got " + py::repr(py::type::of(camera)).cast<std::string>());
  const py::sequence list = camera;
  // Must come before the loop, which indexes the list up to k - 1.
  if (static_cast<py::ssize_t>(list.size()) != k)
    throw py::value_error("camera: a list of " + std::to_string(k) +
                          " cameras (one per view, axis 1 of points) was expected, got " +
                          std::to_string(list.size()));
  std::vector<CameraModel> cameras;
  cameras.reserve(static_cast<std::size_t>(k));
  for (py::ssize_t i = 0; i < k; i++) {
    const py::object item = list[static_cast<std::size_t>(i)];
    // Checked item by item so that the message can name the position, for example camera[2] for a
    // bad third entry.
    if (!py::isinstance<CameraModel>(item))
      throw py::type_error("camera[" + std::to_string(i) + "] must be a zelkon.Camera, got " +
                           py::repr(py::type::of(item)).cast<std::string>());
    // Stores a copy of the model, so the batch can read the cameras without the GIL and without
    // depending on the Python objects.
    cameras.push_back(item.cast<CameraModel>());
  }
  return cameras;
}

}  // namespace

void bind_triangulation(py::module_& m) {
  py::class_<Triangulation>(m, "Triangulation", "A triangulated point and its residual measure.")
      .def_readonly("point", &Triangulation::point, "(3,) world point.")
      .def_readonly("error", &Triangulation::error,
                    "Pinhole: root of the sum of squared normalised reprojection residuals "
                    "(two views) or their root mean square per view (many views). "
                    "Directions: sum of squared angle differences (two views) or "
                    "sqrt(2 * sum / k) (many views).");

  m.def("triangulate",
        [](const py::object& p0, const py::object& p1, const py::object& K0, const py::object& R0,
           const py::object& t0, const py::object& K1, const py::object& R1, const py::object& t1,
           const py::object& negative_z_obj) {
          const bool negative_z = bool_arg(negative_z_obj, "negative_z");
          // All conversions and shape checks finish before the GIL is released. The arrays are
          // named locals, so the buffers behind the data() pointers outlive the library call.
          Array a0 = as_shape(p0, "point0", {2}), a1 = as_shape(p1, "point1", {2});
          Array k0 = as_shape(K0, "K0", {3, 3}), k1 = as_shape(K1, "K1", {3, 3});
          Array r0 = as_shape(R0, "R0", {3, 3}), r1 = as_shape(R1, "R1", {3, 3});
          Array s0 = as_shape(t0, "t0", {3}), s1 = as_shape(t1, "t1", {3});
          double X[3], error;
          {
            py::gil_scoped_release release;
            Zelkon::triangulate(a0.data(), a1.data(), X, k0.data(), r0.data(), s0.data(),
                                k1.data(), r1.data(), s1.data(), &error, negative_z);
          }
          return result(X, error);
        },
        py::arg("point0"), py::arg("point1"), py::arg("K0"), py::arg("R0"), py::arg("t0"),
        py::arg("K1"), py::arg("R1"), py::arg("t1"), py::arg("negative_z") = false,
        "A point from two pinhole views (u, v) with intrinsics K and pose R, t (camera "
        "coordinates R X + t). negative_z lifts (u, v) to (u, v, -1) for cameras looking "
        "along -z.");

  m.def("triangulate_directions",
        [](const py::object& d0, const py::object& d1, const py::object& R0, const py::object& t0,
           const py::object& R1, const py::object& t1) {
          Array a0 = as_shape(d0, "direction0", {3}), a1 = as_shape(d1, "direction1", {3});
          Array r0 = as_shape(R0, "R0", {3, 3}), r1 = as_shape(R1, "R1", {3, 3});
          Array s0 = as_shape(t0, "t0", {3}), s1 = as_shape(t1, "t1", {3});
          double X[3], error;
          {
            py::gil_scoped_release release;
            // The same library name as in the pinhole binding: the argument list without K
            // matrices selects the overload for directions, where a0 and a1 hold three components
            // each.
            Zelkon::triangulate(a0.data(), a1.data(), X, r0.data(), s0.data(), r1.data(),
                                s1.data(), &error);
          }
          return result(X, error);
        },
        py::arg("direction0"), py::arg("direction1"), py::arg("R0"), py::arg("t0"), py::arg("R1"),
        py::arg("t1"), "A point from two panoramic views (camera-frame directions).");

  m.def("triangulate_n",
        [](const py::object& points, const py::object& K, const py::object& R, const py::object& t,
           const py::object& negative_z_obj) {
          const bool negative_z = bool_arg(negative_z_obj, "negative_z");
          py::ssize_t k = 0;
          // Requires two columns and at least two rows, and stores the row count in k, which the
          // per_view calls below need.
          Array p = as_rows(points, "points", 2, 2, &k);
          if (k > 10000000) throw py::value_error("too many views");
          // Only K may be given once for all views. R and t must come per view, because
          // triangulation needs views from different positions.
          Array kk = per_view(K, "K", k, 3, 3, true), rr = per_view(R, "R", k, 3, 3);
          Array tt = per_view(t, "t", k, 3, 0);
          double X[3], error;
          {
            py::gil_scoped_release release;
            Zelkon::triangulate_n(static_cast<int>(k), p.data(), X, kk.data(), rr.data(),
                                  tt.data(), &error, negative_z);
          }
          return result(X, error);
        },
        py::arg("points"), py::arg("K"), py::arg("R"), py::arg("t"), py::arg("negative_z") = false,
        "A point from k >= 2 pinhole views: points (k, 2), K (k, 3, 3) or one (3, 3) for every "
        "view, R (k, 3, 3), t (k, 3).");

  m.def("triangulate_n_directions",
        [](const py::object& directions, const py::object& R, const py::object& t) {
          py::ssize_t k = 0;
          Array d = as_rows(directions, "directions", 3, 2, &k);
          // The same limit as in the pixel form, for the same narrowing to int in the call below.
          if (k > 10000000) throw py::value_error("too many views");
          Array rr = per_view(R, "R", k, 3, 3), tt = per_view(t, "t", k, 3, 0);
          double X[3], error;
          {
            py::gil_scoped_release release;
            // Without K the overload for directions is chosen, and d supplies three values per
            // view instead of two.
            Zelkon::triangulate_n(static_cast<int>(k), d.data(), X, rr.data(), tt.data(), &error);
          }
          return result(X, error);
        },
        py::arg("directions"), py::arg("R"), py::arg("t"),
        "A point from k >= 2 panoramic views: directions (k, 3), R (k, 3, 3), t (k, 3).");

  py::class_<TriangulationBatch>(m, "TriangulationBatch",
                                 "Points and errors of many tracks; unpacks as (points, errors).")
      .def_readonly("points", &TriangulationBatch::points,
                    "(N, 3) world points; NaN for a track that defines none.")
      .def_readonly("errors", &TriangulationBatch::errors,
                    "(N,) the error of triangulate_n for each track (pinhole: RMS per view in "
                    "normalised image coordinates; directions: sqrt(2 * sum / k), radians). "
                    "With camera=: the RMS per view of the distorted image's pixel residuals "
                    "divided by fx and fy (the pinhole measure; multiply by f for pixels).")
      .def_readonly("finite", &TriangulationBatch::finite, "Tracks whose point is finite.")
      .def_readonly("threads", &TriangulationBatch::threads, "Threads that ran.")
      .def("__iter__", [](const TriangulationBatch& b) {
        // Makes "points, errors = triangulate_batch(...)" work. finite and threads are left out of
        // the unpacking and are read as attributes. The iterator keeps the temporary tuple alive.
        return py::iter(py::make_tuple(b.points, b.errors));
      });

  m.def("triangulate_batch",
        [](const py::object& points, const py::object& K, const py::object& R, const py::object& t,
           const py::object& threads) {
          // All three slots are checked because the place where a positional camera lands depends
          // on the call: (points, camera, R, t) puts it in K, while (points, R, t, camera) shifts
          // the poses and puts it in t. This has to precede the shape checks, which would
          // otherwise fail first with a less helpful message.
          refuse_camera_in_place(K, "K");
          refuse_camera_in_place(R, "R");
          refuse_camera_in_place(t, "t");
          py::ssize_t n = 0, k = 0;
          Array p = tracks(points, "points", 2, &n, &k);
          Array kk = per_view(K, "K", k, 3, 3, true), rr = per_view(R, "R", k, 3, 3);
          Array tt = per_view(t, "t", k, 3, 0);
          // The lambda captures the local arrays by reference. That holds because run_batch calls
          // it before returning and does not store it.
          return run_batch(n, threads, [&](double* X, double* e,
                                           const Zelkon::TriangulationBatchOptions& options) {
            return Zelkon::triangulate_batch(static_cast<std::size_t>(n), static_cast<int>(k),
                                             p.data(), kk.data(), rr.data(), tt.data(), X, e,
                                             options);
          });
        },
        py::arg("points"), py::arg("K"), py::arg("R"), py::arg("t"), py::kw_only(),
        py::arg("threads") = 1,
        "Triangulates N tracks seen in the same k >= 2 pinhole views (cameras looking along "
        "+z): points (N, k, 2) pixels, K (k, 3, 3) upper triangular or one (3, 3) K for every "
        "view, R (k, 3, 3) rotations, "
        "t (k, 3), camera coordinates R X + t. Each track gives what triangulate_n gives. "
        "threads: 1 (the default) runs on the calling thread, 0 on every core, n on n "
        "threads; the GIL is released for the whole batch. Raises ValueError for input the "
        "batch refuses (non-finite or non-rotation views, views sharing one centre).");

  // Second overload of the same Python name. pybind11 tries overloads in order of registration; a
  // call with camera= does not fit the K signature, which has no such argument, and so arrives
  // here. Keeping camera keyword-only is what separates the two forms.
  m.def("triangulate_batch",
        [](const py::object& points, const py::object& R, const py::object& t,
           const py::object& camera, const py::object& threads) {
          py::ssize_t n = 0, k = 0;
          Array p = tracks(points, "points", 2, &n, &k);
          Array rr = per_view(R, "R", k, 3, 3), tt = per_view(t, "t", k, 3, 0);
          // Built before run_batch because it inspects Python objects. The vector lives until the
          // batch has finished, so cameras.data() stays valid inside the lambda.
          const std::vector<Zelkon::CameraModel> cameras = cameras_arg(camera, k);
          return run_batch(n, threads, [&](double* X, double* e,
                                           const Zelkon::TriangulationBatchOptions& options) {
            return Zelkon::triangulate_batch(static_cast<std::size_t>(n), static_cast<int>(k),
                                             p.data(), cameras.data(), rr.data(), tt.data(), X,
                                             e, options);
          });
        },
        py::arg("points"), py::arg("R"), py::arg("t"), py::kw_only(), py::arg("camera"),
        py::arg("threads") = 1,
        "Triangulates N tracks seen through camera models, camera= in place of K: one "
        "zelkon.Camera for every view or a list of k (an OpenCV calibration, K and "
        "distCoeffs, carries over unchanged). points (N, k, 2) are pixels of the distorted "
        "image; R (k, 3, 3), t (k, 3) as above. The refinement's residuals are the distorted "
        "image's pixel residuals divided by fx and fy, so PINHOLE models give the K form's "
        "points and errors. A track with a pixel that its model cannot unproject gets NaN, "
        "the others are unaffected. threads as above; ValueError for what the batch refuses "
        "(the message of an invalid camera among them).");

  m.def("triangulate_batch_directions",
        [](const py::object& directions, const py::object& R, const py::object& t,
           const py::object& threads) {
          py::ssize_t n = 0, k = 0;
          // Three components per observation, so k views of one track take 3 * k consecutive
          // doubles.
          Array d = tracks(directions, "directions", 3, &n, &k);
          Array rr = per_view(R, "R", k, 3, 3), tt = per_view(t, "t", k, 3, 0);
          return run_batch(n, threads, [&](double* X, double* e,
                                           const Zelkon::TriangulationBatchOptions& options) {
            return Zelkon::triangulate_batch_directions(static_cast<std::size_t>(n),
                                                        static_cast<int>(k), d.data(), rr.data(),
                                                        tt.data(), X, e, options);
          });
        },
        py::arg("directions"), py::arg("R"), py::arg("t"), py::kw_only(), py::arg("threads") = 1,
        "Triangulates N tracks of camera-frame directions (N, k, 3) in k >= 2 views, R (k, 3, "
        "3), t (k, 3). Each track gives what triangulate_n_directions gives; threads as for "
        "triangulate_batch.");
}

}  // namespace zelkon_python
