# What `cmake --install` puts under the prefix, and the package that find_package(velmoran)
# reads from it:
#
#   include/velmoran/sdk.h, include/velmoran/<folder>/*.h   the headers, folders kept
#   lib/                          velmoran::sdk, velmoran::readout, velmoran::testing, the
#                                 headless host's library, and off Windows the stand-ins for
#                                 the system's version check and windows
#   bin/                          velmoran-host, and on Windows the headless host's DLL
#   lib/cmake/velmoran/           the package configuration, version file,
#                                 velmoran_add_plugin and velmoran_discover_tests
#
# A Windows build made on another system (MinGW-w64) also installs the toolchain file it was
# built with into lib/cmake/velmoran/, where it finds the prefix's packages, and the Wine
# launcher as bin/velmoran-wine-run, which the package makes the launcher of the tests.
#
# The headers include each other by folder ("codec/encodable_value.h"), so the targets carry
# both include/ and include/velmoran/ as include directories.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(velmoran_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/velmoran")
set(velmoran_header_dir "${CMAKE_INSTALL_INCLUDEDIR}/velmoran")

# The installed tool finds the host library (and the version stand-in) in lib/ beside bin/.
# The host library finds the stand-in for the system's windows beside itself, whoever loads it.
if(NOT WIN32 AND NOT APPLE)
  set_target_properties(velmoran-host PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(flutter_windows PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# velmoran::winuser, the system's windows, goes with velmoran::sdk, which links it: off Windows
# the stand-in library and its headers, on Windows the headers alone (and user32).
install(TARGETS velmoran_sdk velmoran_readout flutter_windows velmoran_winuser velmoran-host
  EXPORT velmoranTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  FILE_SET HEADERS DESTINATION "${velmoran_header_dir}"
  FILE_SET umbrella DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT velmoranTargets NAMESPACE velmoran:: DESTINATION "${velmoran_package_dir}")

if(NOT WIN32)
  # velmoran-host sets the Windows version that the emulated version check reports.
  install(TARGETS velmoran_winver LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endif()

# velmoran::testing goes into the package only when it was built against an installed
# GoogleTest, which the package then looks for again.
if(TARGET velmoran_testing)
  get_target_property(gtest_imported GTest::gtest IMPORTED)
  if(gtest_imported)
    install(TARGETS velmoran_testing
      EXPORT velmoranTestingTargets
      ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
      FILE_SET HEADERS DESTINATION "${velmoran_header_dir}")
    install(EXPORT velmoranTestingTargets NAMESPACE velmoran::
            DESTINATION "${velmoran_package_dir}")
  else()
    message(STATUS "velmoran::testing is not installed: GoogleTest was built here, not found")
  endif()
endif()

configure_package_config_file(cmake/velmoranConfig.cmake.in
  "${PROJECT_BINARY_DIR}/velmoranConfig.cmake"
  INSTALL_DESTINATION "${velmoran_package_dir}")
# Before 1.0 a minor version may change the interface: 0.2 is what 0.2.x provides.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/velmoranConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/velmoranConfig.cmake"
  "${PROJECT_BINARY_DIR}/velmoranConfigVersion.cmake"
  cmake/VelmoranAddPlugin.cmake
  cmake/VelmoranCheckRegisterFunction.cmake
  cmake/VelmoranDiscoverTests.cmake
  DESTINATION "${velmoran_package_dir}")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  install(FILES "${CMAKE_TOOLCHAIN_FILE}" DESTINATION "${velmoran_package_dir}")
  install(PROGRAMS tools/wine-run DESTINATION "${CMAKE_INSTALL_BINDIR}"
          RENAME velmoran-wine-run)
endif()
