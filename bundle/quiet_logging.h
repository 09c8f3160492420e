#pragma once
// Ceres reports some conditions (a linear solve without a finite step, an evaluation that
// fails at the start) through glog, unconditionally, on standard error; the library never
// prints. While a QuietLogging object lives, glog drops every message below FATAL. The level
// is process-wide in glog, so the first of any overlapping objects lowers it and the last
// restores the caller's own setting; a program that logs through glog itself loses its
// non-fatal messages only while bundle_adjust runs.

namespace Zelkon {
namespace detail {

class QuietLogging {
 public:
  QuietLogging();
  ~QuietLogging();
  QuietLogging(const QuietLogging&) = delete;
  QuietLogging& operator=(const QuietLogging&) = delete;
};

}  // namespace detail
}  // namespace Zelkon
