#pragma once
// Conversion and validation of the arguments of every binding. Use these helpers rather
// than pybind11's own conversions, so that every function refuses bad input in the same way
// and every message names the argument.
//
// Arrays
// - Every input becomes a C-contiguous float64 array (converted when needed). A value that
//   is not an array of real numbers (None, strings, complex numbers, booleans) raises
//   TypeError; an object array or a list holding None raises ValueError (numpy would turn
//   None into NaN without a word); a wrong shape raises ValueError. Shapes and row limits are
//   checked on the array as given, before anything is copied, so that a call with too many
//   rows fails fast, and a test can pass a broadcast view (np.broadcast_to) of any length
//   without allocating it.
// - Every Array returned here is the binding's own: a fresh copy whenever the input could
//   be reached from Python (the caller's array, or a view of it). So it may be read after
//   releasing the GIL: another thread that writes NaN into the caller's array, or resizes it
//   (ndarray.resize(refcheck=False)), cannot change what the library reads or free it.
//   Nothing else is needed before py::gil_scoped_release. (The one binding that works in
//   place, dlt_inplace, copies in and back itself.)
// - Points: as_rows takes a list of n points of d coordinates in every layout OpenCV uses:
//   (n, d), (n, 1, d) (cv2's findChessboardCorners, projectPoints), (1, n, d), and the
//   interleaved (d n,) (x0, y0, x1, y1, ...). The result is always (n, d).
// - Coefficient vectors (distortion): as_vector takes (k,), (1, k) or (k, 1).
//
// Scalars: take the argument as a py::object and read it with the *_arg helpers.
// - int_arg / long_arg / uint64_arg: any Python integer (int, numpy integers); one outside
//   the range raises ValueError naming the argument and its range (pybind11's conversion
//   would raise its generic TypeError "incompatible function arguments" instead); a
//   non-integer (float, str, bool) raises TypeError naming the argument.
// - double_arg: a real number (int, float, numpy scalars); str, None, bool and complex
//   raise TypeError naming the argument. The value itself (NaN, sign) is for the library to
//   judge, so that its message stays the one reason given.
// - bool_arg: True or False (numpy.bool_ too); anything else, None included, raises
//   TypeError (pybind11 reads None as False).
// - counts: the C++ functions take int counts, and several refuse lower limits of their
//   own. Pass the library's limit as max_rows, with its reason, so that the refusal is a
//   ValueError naming it rather than a silent failure or an uninitialised result.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace zelkon_python {

namespace py = pybind11;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The most rows any binding passes to the library: its counts are C ints.
constexpr py::ssize_t kIntLimit = INT_MAX;

// A limit on a number of rows, with the reason given in the refusal.
struct RowLimit {
  py::ssize_t max = kIntLimit;
  const char* reason = "the count is a C int";
};

// A float64 C-contiguous private array of obj (any shape), or TypeError / ValueError as
// described above.
Array as_double_array(const py::handle& obj, const char* name);

// obj as an array of exactly this shape; -1 in shape accepts any length there, up to
// limit.max, and the length found is returned through *found (for the first -1). A vector
// of fixed length, shape (k,), also accepts (k, 1) and (1, k) (cv2's rvec and tvec).
Array as_shape(const py::handle& obj, const char* name, std::vector<py::ssize_t> shape,
               py::ssize_t* found = nullptr, RowLimit limit = {});

// n points of `cols` coordinates in any of the layouts above, as (n, cols); n at least
// min_rows and at most limit.max.
Array as_rows(const py::handle& obj, const char* name, py::ssize_t cols, py::ssize_t min_rows,
              py::ssize_t* n, RowLimit limit = {});

// A coefficient vector of shape (k,), (1, k) or (k, 1), as (k,); k through *k.
Array as_vector(const py::handle& obj, const char* name, py::ssize_t* k);

// Raises ValueError unless a and b hold as many rows.
void require_same_count(py::ssize_t a, const char* a_name, py::ssize_t b, const char* b_name);

// Raises ValueError "<name> has <n> rows, above the limit of <max> (<reason>)" when n is
// above limit.max. as_shape and as_rows call it; use it for counts found otherwise.
void require_at_most(py::ssize_t n, const char* name, RowLimit limit);

// obj as a C int in [lo, hi]: ValueError naming the argument and the range when outside it,
// TypeError when obj is not an integer.
int int_arg(const py::handle& obj, const char* name, long long lo = INT_MIN,
            long long hi = INT_MAX);
// The same for a 64-bit signed integer.
long long long_arg(const py::handle& obj, const char* name, long long lo = LLONG_MIN,
                   long long hi = LLONG_MAX);
// An unsigned 64-bit integer (a seed): [0, 2**64 - 1].
std::uint64_t uint64_arg(const py::handle& obj, const char* name);

// obj as a double: TypeError naming the argument unless it is a real number.
double double_arg(const py::handle& obj, const char* name);

// obj as a bool: TypeError naming the argument unless it is True or False.
bool bool_arg(const py::handle& obj, const char* name);

// The name of obj's type, for messages ("str", "NoneType", "ndarray").
std::string type_name(const py::handle& obj);

// New (rows, cols) or (len,) arrays filled from C++ storage.
py::array_t<double> new_matrix(const double* data, py::ssize_t rows, py::ssize_t cols);
py::array_t<double> new_vector(const double* data, py::ssize_t len);

}  // namespace zelkon_python
