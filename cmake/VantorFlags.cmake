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

# A shared library of the project: exports only what its API macro marks.
function(vtr_library_setup target build_define)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${target} PRIVATE ${build_define})
  # Consumers name the libraries vantor::sys, vantor::util, vantor::lib_stream
  # both from an installed package and after add_subdirectory.
  string(REGEX REPLACE "^vantor_" "" short_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${short_name})
  add_library(vantor::${short_name} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:include/vantor>)
  vtr_target_warnings(${target})
endfunction()
