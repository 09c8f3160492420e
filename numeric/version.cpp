/*
 * Exposes the version string that the build defines as a macro.
 */
#include "zelkon/version.h"

#ifndef ZELKON_VERSION
#error "ZELKON_VERSION is set by CMake from the project's VERSION"
#endif

namespace Zelkon {

const char* version() { return ZELKON_VERSION; }

}  // namespace Zelkon
