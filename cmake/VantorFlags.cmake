# Compiler settings shared by every target of the project.

# No absolute build path in the binaries: __FILE__ and debug information name
# files relative to the source tree (the start-up check reports such a path).
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")

if(VTR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzzing configuration (clang only): every target, the libraries
# included, carries the coverage instrumentation and the sanitizers, so that
# libFuzzer sees the edges inside the libraries and a fault there is caught
# where it happens. The fuzz targets add -fsanitize=fuzzer when they link.
if(VTR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VTR_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

function(vtr_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(VTR_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(VTR_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# vtr_add_library(TARGET BUILD_DEFINE SOURCES...): a shared library of the
# project, which exports only what its API macro marks (BUILD_DEFINE says
# the macro's library is being built). Its sources are compiled once, in
# TARGET_objects; with VTR_TOOL_STATIC the same objects also make
# TARGET_static, an archive that only the tool links, so that the tool
# starts without loading the libraries while the engine keeps the shared
# ones. Settings for the compilation go on TARGET_objects.
function(vtr_add_library target build_define)
  add_library(${target}_objects OBJECT ${ARGN})
  set_target_properties(${target}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${target}_objects PRIVATE ${build_define})
  target_include_directories(${target}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src)
  vtr_target_warnings(${target}_objects)

  add_library(${target} SHARED $<TARGET_OBJECTS:${target}_objects>)
  # Consumers name the libraries vantor::sys, vantor::util, vantor::lib_stream
  # both from an installed package and after add_subdirectory.
  string(REGEX REPLACE "^vantor_" "" short_name ${target})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${short_name})
  add_library(vantor::${short_name} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:include/vantor>)

  if(VTR_TOOL_STATIC)
    add_library(${target}_static STATIC $<TARGET_OBJECTS:${target}_objects>)
    target_include_directories(${target}_static PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# vtr_library_link(TARGET DEPENDENCY): TARGET, made by vtr_add_library,
# stands on DEPENDENCY, made the same way; its users get both.
function(vtr_library_link target dependency)
  target_link_libraries(${target} PUBLIC ${dependency})
  if(VTR_TOOL_STATIC)
    target_link_libraries(${target}_static PUBLIC ${dependency}_static)
  endif()
endfunction()
