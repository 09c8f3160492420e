#include "bundle/quiet_logging.h"

#include <glog/logging.h>

#include <mutex>

namespace Zelkon {
namespace detail {

namespace {

// The one piece of process-wide state: how many calls are quieting glog now, and the level
// to give back when the last one ends.
std::mutex& quiet_mutex() {
  static std::mutex m;
  return m;
}
int quiet_count = 0;
int saved_level = 0;

}  // namespace

QuietLogging::QuietLogging() {
  std::lock_guard<std::mutex> lock(quiet_mutex());
  if (quiet_count++ == 0) {
    saved_level = FLAGS_minloglevel;
    FLAGS_minloglevel = google::GLOG_FATAL;
  }
}

QuietLogging::~QuietLogging() {
  std::lock_guard<std::mutex> lock(quiet_mutex());
  if (--quiet_count == 0) FLAGS_minloglevel = saved_level;
}

}  // namespace detail
}  // namespace Zelkon
