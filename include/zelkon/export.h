#pragma once

// ZELKON_API marks the names that libzelkon.so exports; everything else is hidden.
#if defined(ZELKON_BUILDING_LIBRARY)
#define ZELKON_API __attribute__((visibility("default")))
#else
#define ZELKON_API
#endif
