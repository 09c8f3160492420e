#pragma once
// The library's version, "MAJOR.MINOR.PATCH", as the build set it (CMake's project VERSION,
// the one place it is written; the Python module's zelkon.__version__ is the same string).
// Compare it with the version a program was built against to find a stale libzelkon.so.

#include "zelkon/export.h"

namespace Zelkon {

ZELKON_API const char* version();

}  // namespace Zelkon
