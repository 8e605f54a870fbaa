# `cmake --install`: the public headers, the static library with a CMake
# package and a pkg-config file, the shared library with the C header and a
# pkg-config file of its own, the tools that were built.
include(CMakePackageConfigHelpers)

set(corvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/corvane)

install(TARGETS corvane EXPORT corvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/corvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/include/corvane/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane)
if(TARGET corvane_shared)
  install(TARGETS corvane_shared EXPORT corvaneTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/corvane/corvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane)
endif()
install(EXPORT corvaneTargets NAMESPACE corvane:: DESTINATION ${corvane_cmake_dir})

foreach(tool corvane_cli corvane_mpi)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# What the library links privately must be found and linked by its users:
# it is a static archive.
set(corvane_config_dependencies "")
set(corvane_pc_requires "")
set(corvane_pc_libs "")
if(CORVANE_POOL STREQUAL "tbb")
  string(APPEND corvane_config_dependencies "find_dependency(TBB)\n")
  list(APPEND corvane_pc_requires tbb)
else()
  string(APPEND corvane_config_dependencies "find_dependency(Threads)\n")
  set(corvane_pc_libs -pthread)
endif()
if(CORVANE_HAVE_HIGHWAY)
  string(APPEND corvane_config_dependencies "find_dependency(hwy)\n")
  list(APPEND corvane_pc_requires libhwy)
endif()
if(CORVANE_HAVE_OPENEXR)
  string(APPEND corvane_config_dependencies "corvane_find_quietly(OpenEXR 3.1 CONFIG)\n")
  list(APPEND corvane_pc_requires OpenEXR)
endif()
if(CORVANE_HAVE_DRACO)
  string(APPEND corvane_config_dependencies "corvane_find_quietly(draco 1.5 CONFIG)\n")
  list(APPEND corvane_pc_requires draco)
endif()
if(CORVANE_HAVE_MESHOPT)  # no pkg-config file: the shared library by name
  string(APPEND corvane_config_dependencies "corvane_find_quietly(meshoptimizer CONFIG)\n")
  string(APPEND corvane_pc_libs " -lmeshoptimizer")
endif()
if(CORVANE_HAVE_SPNG)  # libspng has no CMake package: pkg-config's, as the build found it
  string(APPEND corvane_config_dependencies
    "find_dependency(PkgConfig)\npkg_check_modules(SPNG REQUIRED QUIET IMPORTED_TARGET spng)\n")
  list(APPEND corvane_pc_requires spng)
endif()
list(JOIN corvane_pc_requires " " corvane_pc_requires)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/corvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/corvaneConfig.cmake INSTALL_DESTINATION ${corvane_cmake_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/corvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/corvaneConfig.cmake ${PROJECT_BINARY_DIR}/corvaneConfigVersion.cmake
  DESTINATION ${corvane_cmake_dir})

# The prefix relative to the .pc file, so that the prefix can move.
file(RELATIVE_PATH corvane_pc_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" corvane_pc_prefix "${corvane_pc_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/corvane.pc.in ${PROJECT_BINARY_DIR}/corvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/corvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET corvane_shared)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/corvane-c.pc.in ${PROJECT_BINARY_DIR}/corvane-c.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/corvane-c.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
