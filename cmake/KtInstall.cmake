# Installing the project like any other Linux library.
#
#   kt_install_library(<target>)  a shared library that applications link:
#                                 versioned file name and SONAME, the
#                                 unversioned name beside it, part of the
#                                 CMake package's export set
#   kt_install_driver(<target>)   a driver library that the device manager
#                                 loads by its plain name (libX.so) from its
#                                 own directory: no SONAME, no versioned name
#   kt_install_program(<target>)  a program that finds the libraries in the
#                                 installed library directory
#   kt_install_finish()           called once at the end of the top-level
#                                 CMakeLists: headers, pkg-config file, CMake
#                                 package and the Debian package through CPack
#
# Everything installed is relocatable: the programs and libraries find each
# other through $ORIGIN-relative run paths, the pkg-config file through
# ${pcfiledir} and the CMake package through its own location, so a tree
# installed with `cmake --install build --prefix DIR` works where it lands.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KT_SOVERSION ${PROJECT_VERSION_MAJOR})
set(KT_LIBRARY_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(KT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ktDeviceManager)
set(KT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ktDeviceManager)
set(KT_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The run path from the program directory to the library directory, e.g.
# "$ORIGIN/../lib" or "$ORIGIN/../lib/x86_64-linux-gnu".
file(RELATIVE_PATH _kt_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set(KT_PROGRAM_RPATH "$ORIGIN/${_kt_bin_to_lib}")

function(kt_install_library target)
  # The libraries are loaded by their plain name too (the device manager asks
  # for libktPropHandling.so and itself by name when it reports versions), so
  # the unversioned link goes with the run-time files, not only with a
  # development package.
  set_target_properties(${target} PROPERTIES
    VERSION ${KT_LIBRARY_VERSION}
    SOVERSION ${KT_SOVERSION}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} EXPORT ktDeviceManagerTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT runtime
    INCLUDES DESTINATION ${KT_INSTALL_INCLUDEDIR})
endfunction()

function(kt_install_driver target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endfunction()

function(kt_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${KT_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()

function(kt_install_finish)
  install(FILES
      ${PROJECT_SOURCE_DIR}/include/ktDeviceManager.h
      ${PROJECT_SOURCE_DIR}/include/kt_error_codes.h
      ${PROJECT_SOURCE_DIR}/include/kt_types.h
      ${PROJECT_SOURCE_DIR}/include/ktPropHandling.h
      ${PROJECT_SOURCE_DIR}/include/ktDriver.h
      ${PROJECT_SOURCE_DIR}/include/px_base.h
    DESTINATION ${KT_INSTALL_INCLUDEDIR} COMPONENT runtime)

  # pkg-config: the prefix is found from the file's own place.
  file(RELATIVE_PATH pc_to_prefix
    ${CMAKE_INSTALL_PREFIX}/${KT_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(KT_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ktDeviceManager.pc.in
    ${PROJECT_BINARY_DIR}/ktDeviceManager.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ktDeviceManager.pc
    DESTINATION ${KT_INSTALL_PKGCONFIGDIR} COMPONENT runtime)

  # CMake package: find_package(ktDeviceManager) gives ktDeviceManager::ktDeviceManager.
  install(EXPORT ktDeviceManagerTargets
    NAMESPACE ktDeviceManager::
    DESTINATION ${KT_INSTALL_CMAKEDIR} COMPONENT runtime)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ktDeviceManagerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ktDeviceManagerConfig.cmake
    INSTALL_DESTINATION ${KT_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ktDeviceManagerConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES
      ${PROJECT_BINARY_DIR}/ktDeviceManagerConfig.cmake
      ${PROJECT_BINARY_DIR}/ktDeviceManagerConfigVersion.cmake
    DESTINATION ${KT_INSTALL_CMAKEDIR} COMPONENT runtime)

  # A Debian package: cpack -G DEB in the build directory.
  set(CPACK_PACKAGE_NAME ktdevicemanager)
  set(CPACK_PACKAGE_VENDOR "ktDeviceManager developers")
  set(CPACK_PACKAGE_CONTACT "ktDeviceManager developers <ktdevicemanager@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Device manager for image-acquisition devices, with a simulated camera and the ktdm tool")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  find_program(KT_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(KT_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libexpat1")
  endif()
  # Image files and video are coded by libraries loaded at run time, which
  # dpkg-shlibdeps cannot see.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libfreeimage3, libavcodec59, libavformat59, libavutil57")
  include(CPack)
endfunction()
