# Installation: the three libraries, their headers, the tool, a CMake
# package (find_package(vantor_lib_stream) gives vantor::sys, vantor::util,
# vantor::lib_stream, the tool as vantor::vantor-stream and the function
# vantor_preprocess) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VTR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantor_lib_stream)

install(TARGETS vantor_sys vantor_util vantor_lib_stream
  EXPORT vantor_lib_streamTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor)
# Exported as vantor::vantor-stream, which vantor_preprocess runs. Linked
# against the shared libraries (VTR_TOOL_STATIC=OFF), the installed tool
# finds them beside it, wherever the prefix is, without a loader path set
# for it; linked statically it has no run path at all, which would only
# send the loader looking for the system's libraries in one more folder.
file(RELATIVE_PATH vtr_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(NOT VTR_TOOL_STATIC AND APPLE)
  set_target_properties(vantor-stream PROPERTIES INSTALL_RPATH "@loader_path/${vtr_bin_to_lib}")
elseif(NOT VTR_TOOL_STATIC AND UNIX)
  set_target_properties(vantor-stream PROPERTIES INSTALL_RPATH "$ORIGIN/${vtr_bin_to_lib}")
endif()
install(TARGETS vantor-stream EXPORT vantor_lib_streamTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Only what a client includes. The system, utility and engine layers
# install their headers but for the file layer's Windows helpers; the
# stream library installs exactly its public headers, listed here: the
# preprocessor's internals (its scanners, loop, accelerators and their
# state), the checked stream's kernels and the like stay in the source tree.
# A header added to src/lib/stream is internal until it is added here.
foreach(dir sys util comp)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${dir}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor/${dir}
    FILES_MATCHING PATTERN "*.h"
    PATTERN "util_winpath.h" EXCLUDE)
endforeach()
set(VTR_LIB_STREAM_PUBLIC_HEADERS
  lib_stream_export.h
  lib_stream_checked.h
  lib_stream_checked_scrub.h
  lib_stream_indiv.h
  lib_stream_prepro.h
  lib_stream_prepro_chain.h
  lib_stream_prepro_posmap.h
  lib_stream_prepro_observer.h
  lib_stream_versioncheck.h)
list(TRANSFORM VTR_LIB_STREAM_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/src/lib/stream/ OUTPUT_VARIABLE vtr_public_paths)
install(FILES ${vtr_public_paths} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor/lib/stream)

install(EXPORT vantor_lib_streamTargets
  NAMESPACE vantor::
  DESTINATION ${VTR_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vantor_lib_streamConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vantor_lib_streamConfig.cmake
  INSTALL_DESTINATION ${VTR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantor_lib_streamConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/vantor_lib_streamConfig.cmake
  ${PROJECT_BINARY_DIR}/vantor_lib_streamConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VantorPreprocess.cmake
  DESTINATION ${VTR_INSTALL_CMAKEDIR})

# The pkg-config file names the prefix by where it lies itself
# (${pcfiledir}, up as many folders as the library folder is deep), so it
# stays right after `cmake --install --prefix DIR` and when the installed
# tree is moved. Folders given as absolute paths stay as given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VTR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VTR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VTR_PC_PREFIX "\${pcfiledir}/..")
  string(REGEX REPLACE "[^/]+" ".." vtr_libdir_up "${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/+$" "" vtr_libdir_up "${vtr_libdir_up}")
  string(APPEND VTR_PC_PREFIX "/${vtr_libdir_up}")
  set(VTR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VTR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VTR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vantor_lib_stream.pc.in ${PROJECT_BINARY_DIR}/vantor_lib_stream.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantor_lib_stream.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
