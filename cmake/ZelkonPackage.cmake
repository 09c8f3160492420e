# Debian packages through CPack: `cmake --build <build> --target package` (or `cpack -G DEB`
# in the build folder) writes
#   libzelkon-dev_<version>_<arch>.deb   the library, its headers, the CMake package and zelkon.pc
#   python3-zelkon_<version>_<arch>.deb  the Python module, for the interpreter it was built for
# for the prefix /usr. Their Debian dependencies: the shared libraries that libzelkon.so and
# the module link (found by dpkg-shlibdeps), python3 of the module's minor version and
# python3-numpy, and python3-zelkon on libzelkon-dev of the same version.
# tests/install/check_package.sh builds them, unpacks them and uses them.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelkon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelkon")
set(CPACK_PACKAGE_CONTACT "Zelkon developers <zelkon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Photogrammetry: camera resection, triangulation, absolute orientation")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # <name>_<version>_<arch>.deb
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL dev)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzelkon-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "C++17 photogrammetry library: libzelkon.so, its headers (include/zelkon), the CMake \
package (find_package(Zelkon)) and a pkg-config file (zelkon.pc). Robust camera pose, \
three-point and EPnP resection, triangulation, absolute orientation, camera models with \
OpenCV's distortion, rotation conversions.")

if(TARGET _zelkon)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zelkon)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DEPENDS dev)
  # The module links libzelkon.so of the dev package, which dpkg-shlibdeps finds in the
  # build folder (-l) but cannot map to an installed package: that dependency comes from
  # CPACK_COMPONENT_PYTHON_DEPENDS instead.
  get_target_property(library_dir zelkon LIBRARY_OUTPUT_DIRECTORY)
  if(NOT library_dir)
    set(library_dir "${CMAKE_BINARY_DIR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${library_dir}")
  string(REPLACE "." ";" python_parts "${ZELKON_PYTHON_VERSION}")
  list(GET python_parts 1 python_minor)
  math(EXPR python_next "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${ZELKON_PYTHON_VERSION}), python3 (<< 3.${python_next}), python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python 3 bindings of Zelkon (import zelkon): numpy arrays in, named results out.")
endif()

include(CPack)

# Builds the packages, unpacks them with dpkg -x and uses them (label `package`). Not in
# sanitizer builds: the packaged library would need the sanitizer runtimes.
if(ZELKON_BUILD_TESTS AND NOT ZELKON_SANITIZE)
  find_program(ZELKON_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(ZELKON_DPKG_SHLIBDEPS)
    set(package_python "")
    if(TARGET _zelkon)
      set(package_python "${ZELKON_PYTHON_EXECUTABLE}")
    endif()
    add_test(NAME package
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_package.sh ${PROJECT_BINARY_DIR}
              ${PROJECT_BINARY_DIR}/tests/install/package ${PROJECT_SOURCE_DIR}/tests/install/consumer
              ${CMAKE_CXX_COMPILER} ${package_python})
    set_tests_properties(package PROPERTIES LABELS package TIMEOUT 600)
  else()
    message(STATUS "package: dpkg-shlibdeps not found; the package test is left out (Debian: dpkg-dev)")
  endif()
endif()
