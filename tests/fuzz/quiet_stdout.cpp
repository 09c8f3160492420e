// Linked into every fuzz target: standard output stays quiet while fuzzing, since the
// library's diagnostics would slow every run.
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::freopen("/dev/null", "w", stdout);
  return 0;
}
