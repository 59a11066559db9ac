# Runs one end-to-end case of "vantor-stream prepro" (see prepro_cases.cmake).
# In ARGS and in the expected texts, @WORK@ stands for the work folder (where
# outputs go) and @CASE@ for the real path of the case folder; in ARGS,
# @EMPTY@ is an empty argument and @SEMI@ a ';'. TOOL_OS (posix or windows)
# says whose paths the tool prints: on Windows @CASE@ stands for the case
# folder in that spelling, with a drive and backslashes (doubled, as the
# dependency list escapes them). A case that sets SKIP_ON_WINDOWS to its
# reason is skipped there, saying why.
cmake_minimum_required(VERSION 3.20)

set(EXPECT_EXIT 0)
set(EXPECT_ABSENT "")
set(EXPECT_STDERR_REGEX "")
set(SKIP_ON_WINDOWS "")
include("${CASE_DIR}/case.cmake")
if(TOOL_OS STREQUAL "windows" AND NOT SKIP_ON_WINDOWS STREQUAL "")
  message("SKIPPED on Windows: ${SKIP_ON_WINDOWS}")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Files that exist before the run (an older output, say) come from work/.
if(IS_DIRECTORY "${CASE_DIR}/work")
  file(GLOB seed "${CASE_DIR}/work/*")
  file(COPY ${seed} DESTINATION "${WORK_DIR}")
endif()
file(REAL_PATH "${CASE_DIR}" case_real)
if(TOOL_OS STREQUAL "windows")
  # A host path under Wine is on drive Z:, Wine's view of the host's root.
  if(case_real MATCHES "^/")
    set(case_real "Z:${case_real}")
  endif()
  string(REPLACE "/" "\\\\" case_real "${case_real}")
endif()

# A CMake list can hold neither an empty element that survives expansion
# nor a ';', so ARGS spells them @EMPTY@ and @SEMI@, and the command is
# written out with every argument quoted.
set(quoted "")
foreach(arg IN LISTS ARGS)
  string(REPLACE "@WORK@" "${WORK_DIR}" arg "${arg}")
  string(REPLACE "@EMPTY@" "" arg "${arg}")
  string(REPLACE "\\" "\\\\" arg "${arg}")
  string(REPLACE "\"" "\\\"" arg "${arg}")
  string(REPLACE "@SEMI@" ";" arg "${arg}")
  string(APPEND quoted " \"${arg}\"")
endforeach()
file(WRITE "${WORK_DIR}.run.cmake"
  "execute_process(COMMAND \"${TOOL}\" prepro${quoted}\n"
  "  WORKING_DIRECTORY \"${CASE_DIR}\"\n"
  "  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)\n")
include("${WORK_DIR}.run.cmake")

set(failed FALSE)
macro(fail what)
  message(SEND_ERROR "${what}")
  set(failed TRUE)
endmacro()

if(NOT "${rc}" STREQUAL "${EXPECT_EXIT}")
  fail("exit status ${rc}, expected ${EXPECT_EXIT}\nstderr:\n${err}")
endif()

# Compares the text actual with the expected file, placeholders filled in.
function(compare what actual expected_file)
  file(READ "${expected_file}" expected)
  if(TOOL_OS STREQUAL "windows")
    # The rest of a path after @CASE@ in the same spelling.
    while(expected MATCHES "@CASE@([^\n/]*)/")
      string(REGEX REPLACE "@CASE@([^\n/]*)/" "@CASE@\\1\\\\\\\\" expected "${expected}")
    endwhile()
  endif()
  string(REPLACE "@WORK@" "${WORK_DIR}" expected "${expected}")
  string(REPLACE "@CASE@" "${case_real}" expected "${expected}")
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "${what} differs.\n--- expected:\n${expected}\n--- actual:\n${actual}\n---")
    set(failed TRUE PARENT_SCOPE)
  endif()
endfunction()

file(GLOB expect_files RELATIVE "${CASE_DIR}" "${CASE_DIR}/expect.*")
foreach(name IN LISTS expect_files)
  string(REGEX REPLACE "^expect\\." "" target "${name}")
  if(target STREQUAL "stdout")
    compare("standard output" "${out}" "${CASE_DIR}/${name}")
  elseif(target STREQUAL "stderr")
    compare("standard error" "${err}" "${CASE_DIR}/${name}")
  elseif(NOT EXISTS "${WORK_DIR}/${target}")
    fail("${target} was not written")
  else()
    # Byte for byte first: a text comparison cannot see a zero byte (UTF-16)
    # or a byte order mark. Files with placeholders go on to the text one.
    file(READ "${WORK_DIR}/${target}" actual_hex HEX)
    file(READ "${CASE_DIR}/${name}" expected_hex HEX)
    file(READ "${CASE_DIR}/${name}" expected)
    if(actual_hex STREQUAL expected_hex)
    elseif(expected MATCHES "@WORK@|@CASE@")
      file(READ "${WORK_DIR}/${target}" actual)
      compare("${target}" "${actual}" "${CASE_DIR}/${name}")
    else()
      fail("${target} differs.\n--- expected bytes:\n${expected_hex}\n--- actual bytes:\n${actual_hex}\n---")
    endif()
  endif()
endforeach()

foreach(name IN LISTS EXPECT_ABSENT)
  if(EXISTS "${WORK_DIR}/${name}")
    fail("${name} must not exist")
  endif()
endforeach()
# No temporary file may be left beside the outputs.
file(GLOB left RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
foreach(name IN LISTS left)
  if(NOT EXISTS "${CASE_DIR}/expect.${name}")
    fail("unexpected file left in the work folder: ${name}")
  endif()
endforeach()

if(NOT EXPECT_STDERR_REGEX STREQUAL "" AND NOT err MATCHES "${EXPECT_STDERR_REGEX}")
  fail("standard error does not match '${EXPECT_STDERR_REGEX}':\n${err}")
endif()
if(failed)
  message(FATAL_ERROR "case ${CASE_DIR} failed")
endif()
