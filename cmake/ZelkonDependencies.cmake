# Finds the libraries that Zelkon links. Each failure names the Debian package to install
# (scripts/install-deps installs all of them).

function(zelkon_require var what package)
  if(NOT ${var})
    message(FATAL_ERROR "Zelkon needs ${what}: install the Debian package '${package}' "
                        "(or run scripts/install-deps).")
  endif()
endfunction()

find_package(LAPACK QUIET)
zelkon_require(LAPACK_FOUND "LAPACK" liblapack-dev)

find_library(ZELKON_MINPACK_LIBRARY NAMES minpack)
zelkon_require(ZELKON_MINPACK_LIBRARY "MINPACK (lmdif1_)" minpack-dev)

# Debian's libopencv-core-dev ships no CMake package or pkg-config file, so the C matrix
# interface is found directly.
find_path(ZELKON_OPENCV_INCLUDE_DIR NAMES opencv2/core/core_c.h PATH_SUFFIXES opencv4)
zelkon_require(ZELKON_OPENCV_INCLUDE_DIR "OpenCV core headers (opencv2/core/core_c.h)" libopencv-core-dev)
find_library(ZELKON_OPENCV_CORE_LIBRARY NAMES opencv_core)
zelkon_require(ZELKON_OPENCV_CORE_LIBRARY "OpenCV core (libopencv_core)" libopencv-core-dev)

# Eigen (header-only) does the library's fixed-size linear algebra; no public header includes it.
find_package(Eigen3 3.3 QUIET NO_MODULE)
zelkon_require(Eigen3_FOUND "Eigen 3 headers" libeigen3-dev)

# Ceres (bundle/ only; no public header includes it). Debian's libceres-dev ships
# CeresConfig.cmake; it brings SuiteSparse for the sparse Schur solver when Ceres was built
# with it (bundle/ asks Ceres at run time).
find_package(Ceres 2.0 QUIET CONFIG)
zelkon_require(Ceres_FOUND "Ceres Solver" libceres-dev)

if(ZELKON_BUILD_TESTS)
  find_package(GTest QUIET)
  zelkon_require(GTest_FOUND "GoogleTest" libgtest-dev)
endif()

find_package(benchmark QUIET)
option(ZELKON_BUILD_BENCHMARKS "Build the benchmarks in bench/" ${benchmark_FOUND})
