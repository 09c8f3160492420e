#pragma once
// Text forms of the camera record and the camera. Numbers are written with the stream's
// current formatting, each followed by a tab, and read with its extraction of a double.
//
// Reading is all or nothing: when an extraction fails, the object keeps every value it had
// and the stream keeps its failure state.
//
// The camera's operators live in detail beside the record's, so argument-dependent lookup
// does not find them for a ZCVCamera: callers bring them in (using detail::operator<<).

#include <iosfwd>

#include "geometry/camera_params.h"
#include "zelkon/camera.h"

namespace Zelkon {
namespace detail {

// f, k1, k2 on one line, then the rows of R, then t; C is not written.
std::ostream& operator<<(std::ostream& os, const CameraParams& params);
// f, k1, k2, R (9 numbers), t (3); C is derived again.
std::istream& operator>>(std::istream& is, CameraParams& params);

// type on one line, then the rows of K, the rows of R and C; pp and P are not written.
std::ostream& operator<<(std::ostream& os, const ZCVCamera& camera);
// type, K, R, C; the camera becomes ZCVCamera(K, R, C, (0, 0), type), so P is recomputed.
std::istream& operator>>(std::istream& is, ZCVCamera& camera);

}  // namespace detail
}  // namespace Zelkon
