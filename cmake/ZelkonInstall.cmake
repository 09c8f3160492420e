# Installs the library, its headers, a CMake package (find_package(Zelkon) gives
# Zelkon::zelkon) and a pkg-config file (zelkon.pc): the component `dev`, packaged as
# libzelkon-dev (cmake/ZelkonPackage.cmake). The Python module is the component `python`.

install(TARGETS zelkon EXPORT ZelkonTargets COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/zelkon DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(ZELKON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelkon)
install(EXPORT ZelkonTargets NAMESPACE Zelkon:: DESTINATION ${ZELKON_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/ZelkonConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZelkonConfig.cmake
  INSTALL_DESTINATION ${ZELKON_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZelkonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ZelkonConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ZelkonConfigVersion.cmake
  DESTINATION ${ZELKON_CMAKE_DIR} COMPONENT dev)

# zelkon.pc finds its prefix relative to its own folder, so the installed tree can move.
file(RELATIVE_PATH ZELKON_PC_PREFIX_FROM_PCFILEDIR
  /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(cmake/zelkon.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zelkon.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelkon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
