# vantor_preprocess: resource texts preprocessed by vantor-stream as part of
# a CMake build, with the files each text includes tracked, so that editing
# an included file rebuilds exactly the texts that include it.
#
#   vantor_preprocess(<target>
#     SOURCES file...               texts to preprocess (relative to the current source folder)
#     [OUTPUT_DIR dir]              where the outputs go (relative to the current binary folder;
#                                   default <target>_preprocessed)
#     [INCLUDE_DIRS dir...]         -I roots, searched after each text's own folder, in order
#     [DEFINES NAME[=BODY]...]      -D macros defined before each run
#     [MAP]                         also write each text's position map, as <output>.map
#     [SYNTAX c|none]               --syntax (default c)
#     [FATAL]                       --fatal: stop each text at its first diagnostic
#     [WARNINGS_AS_ERRORS]          --warnings-as-errors: a warning fails the text's command too
#     [INPUT_ENCODING utf-8|latin-1|windows-1252]
#                                   --input-encoding: how the texts and their includes are read
#     [PREFIX_MAP OLD=NEW...])      --prefix-map for the names the tool writes (below)
#
# Each source becomes one custom command whose output is OUTPUT_DIR/<path>,
# <path> being the source's path below the current source folder (only its
# name for a source outside it). The command depends on the source and the
# tool, and on every file the run opened through a dependency file (DEPFILE),
# so it needs CMake 3.20 or later and a generator that reads dependency
# files (Ninja, the Makefile generators). A custom target <target>, built
# by default, depends on all outputs; its properties
# VANTOR_PREPROCESS_OUTPUTS and VANTOR_PREPROCESS_MAPS list them, for
# install(FILES) or further commands.
#
# Names the tool writes (in the maps, the dependency files, diagnostics)
# start, by default, from the top binary folder, where the build runs:
# files below it are named relative to it, files below the top source
# folder by the source folder's path relative to it ("../texts/a.txt" for a
# build folder inside the source folder), so that one tree built in two
# folders laid out alike gives the same bytes, and the build tool still
# finds every file its dependency files name. PREFIX_MAP replaces these
# mappings (relative NEW names then count from the top binary folder);
# PREFIX_MAP without values writes every name as the system has it.
#
# A diagnostic fails the build with the tool's "name:line:col: text [id]"
# line. The outputs of a failed run are never put in place
# (--no-output-on-error), so the next build runs the text again rather than
# taking a stale or partial output for a current one, and nothing is left
# beside them.
#
# The tool is the imported or built target vantor::vantor-stream: it comes
# with find_package(vantor_lib_stream) and with add_subdirectory of the
# library's source tree.

if(CMAKE_VERSION VERSION_LESS 3.20)
  function(vantor_preprocess)
    message(FATAL_ERROR "vantor_preprocess needs CMake 3.20 or later (DEPFILE for every generator); this is ${CMAKE_VERSION}")
  endfunction()
  return()
endif()

# The function keeps these policies whatever its caller's. CMP0116 stays
# OLD: under NEW, CMake rewrites every dependency file for Ninja and, in the
# versions we know, drops the escapes of '#' and '$' on the way, so that
# Ninja reads such a name as several and rebuilds every time. The tool's
# file needs no rewriting: it names every file by its absolute path, and
# its target the way Ninja names the output (below).
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)
cmake_policy(SET CMP0116 OLD)

# The folder that the build tool reads the relative names of a dependency
# file from: with Ninja (CMP0116 OLD) the top binary folder, with the other
# generators the current one.
function(_vantor_preprocess_dep_base out_var)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(${out_var} "${CMAKE_BINARY_DIR}" PARENT_SCOPE)
  else()
    set(${out_var} "${CMAKE_CURRENT_BINARY_DIR}" PARENT_SCOPE)
  endif()
endfunction()

# The default PREFIX_MAP (see above) into out_var: the top binary and source
# folders as CMake spells them, as the system does (backslashes on Windows)
# and with their links resolved.
function(_vantor_preprocess_default_prefix_map out_var)
  _vantor_preprocess_dep_base(base)
  set(pairs "")
  foreach(folder IN ITEMS "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
    file(RELATIVE_PATH new "${base}" "${folder}")
    string(REGEX REPLACE "/$" "" new "${new}")  # ".." comes as "../" at times
    if(NOT new STREQUAL "")
      string(APPEND new "/")
    endif()
    file(REAL_PATH "${folder}" real)
    set(spellings "${folder}" "${real}")
    if(CMAKE_HOST_WIN32)
      string(REPLACE "/" "\\" native "${folder}")
      string(REPLACE "/" "\\" real_native "${real}")
      list(APPEND spellings "${native}" "${real_native}")
    endif()
    list(REMOVE_DUPLICATES spellings)
    foreach(spelling IN LISTS spellings)
      string(LENGTH "${spelling}" length)
      math(EXPR last "${length} - 1")
      string(SUBSTRING "${spelling}" ${last} 1 end)
      if(end STREQUAL "/" OR end STREQUAL "\\")
        list(APPEND pairs "${spelling}=${new}")
      elseif(spelling MATCHES "/")
        list(APPEND pairs "${spelling}/=${new}")
      else()
        list(APPEND pairs "${spelling}\\=${new}")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${pairs}" PARENT_SCOPE)
endfunction()

function(vantor_preprocess target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MAP;FATAL;WARNINGS_AS_ERRORS" "OUTPUT_DIR;SYNTAX;INPUT_ENCODING" "SOURCES;INCLUDE_DIRS;DEFINES;PREFIX_MAP")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vantor_preprocess(${target}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vantor_preprocess(${target}): no SOURCES given")
  endif()
  if(NOT TARGET vantor::vantor-stream)
    message(FATAL_ERROR "vantor_preprocess(${target}): the tool vantor::vantor-stream is not known here; "
                        "find_package(vantor_lib_stream) or add_subdirectory the library first")
  endif()

  set(options "")
  foreach(dir IN LISTS arg_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options -I "${dir}")
  endforeach()
  foreach(define IN LISTS arg_DEFINES)
    list(APPEND options -D "${define}")
  endforeach()
  if(DEFINED arg_SYNTAX)
    if(NOT arg_SYNTAX MATCHES "^(c|none)$")
      message(FATAL_ERROR "vantor_preprocess(${target}): SYNTAX takes c or none, not '${arg_SYNTAX}'")
    endif()
    list(APPEND options --syntax "${arg_SYNTAX}")
  endif()
  if(arg_FATAL)
    list(APPEND options --fatal)
  endif()
  if(arg_WARNINGS_AS_ERRORS)
    list(APPEND options --warnings-as-errors)
  endif()
  if(DEFINED arg_INPUT_ENCODING)
    if(NOT arg_INPUT_ENCODING MATCHES "^(utf-8|latin-1|windows-1252)$")
      message(FATAL_ERROR "vantor_preprocess(${target}): INPUT_ENCODING takes utf-8, latin-1 or windows-1252, "
                          "not '${arg_INPUT_ENCODING}'")
    endif()
    list(APPEND options --input-encoding "${arg_INPUT_ENCODING}")
  endif()
  if(DEFINED arg_PREFIX_MAP OR "PREFIX_MAP" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(prefix_map "${arg_PREFIX_MAP}")
  else()
    _vantor_preprocess_default_prefix_map(prefix_map)
  endif()
  foreach(pair IN LISTS prefix_map)
    if(NOT pair MATCHES "^[^=]+=")
      message(FATAL_ERROR "vantor_preprocess(${target}): PREFIX_MAP takes OLD=NEW, not '${pair}'")
    endif()
    list(APPEND options "--prefix-map=${pair}")
  endforeach()

  set(out_dir "${target}_preprocessed")
  if(DEFINED arg_OUTPUT_DIR)
    set(out_dir "${arg_OUTPUT_DIR}")
  endif()
  get_filename_component(out_dir "${out_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(dep_dir "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/vantor_preprocess/${target}")
  _vantor_preprocess_dep_base(dep_base)

  set(outputs "")
  set(maps "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${source}")
    if(rel MATCHES "^\\.\\./" OR IS_ABSOLUTE "${rel}")
      get_filename_component(rel "${source}" NAME)
    endif()
    set(output "${out_dir}/${rel}")
    if(output IN_LIST outputs)
      message(FATAL_ERROR "vantor_preprocess(${target}): two SOURCES give the output ${output}")
    endif()
    get_filename_component(output_folder "${output}" DIRECTORY)
    set(depfile "${dep_dir}/${rel}.d")
    # Ninja takes the rule only for the output it names first, and it names
    # it by its path below the top binary folder (absolute outside it); the
    # Makefile generators read every relative name of the file, the target
    # too, from the current binary folder.
    file(RELATIVE_PATH dep_target "${dep_base}" "${output}")
    if(dep_target MATCHES "^\\.\\./" OR IS_ABSOLUTE "${dep_target}")
      set(dep_target "${output}")
    endif()
    get_filename_component(depfile_folder "${depfile}" DIRECTORY)

    # A run that reports a diagnostic puts no output in place: they stay
    # missing or older than their sources, so the next build tries again.
    set(run_outputs "${output}")
    set(map_options "")
    if(arg_MAP)
      list(APPEND run_outputs "${output}.map")
      list(APPEND maps "${output}.map")
      set(map_options --map "${output}.map")
    endif()
    add_custom_command(
      OUTPUT ${run_outputs}
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_folder}" "${depfile_folder}"
      COMMAND vantor::vantor-stream prepro ${options} ${map_options} --no-output-on-error
              --depfile "${depfile}" --dep-target "${dep_target}" -o "${output}" -- "${source}"
      DEPENDS "${source}" vantor::vantor-stream
      DEPFILE "${depfile}"
      COMMENT "Preprocessing ${rel}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()

  add_custom_target(${target} ALL DEPENDS ${outputs} ${maps})
  set_target_properties(${target} PROPERTIES VANTOR_PREPROCESS_OUTPUTS "${outputs}" VANTOR_PREPROCESS_MAPS "${maps}")
endfunction()

cmake_policy(POP)
