#pragma once
// Captures what a call prints on standard output, for checking messages word for word.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace Zelkon::testing_support {

template <typename F>
std::string stdout_of(F&& call) {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  call();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace Zelkon::testing_support
