# The README's first command on the example tree: "vantor-stream prepro
# --map - examples/resources/main.txt" from the source folder, its output,
# map and diagnostic compared with data/example/main.stdout and
# main.stderr. On Windows (TOOL_OS windows) FILE is typed with backslashes,
# "examples\resources\main.txt", and the expected texts are the same in
# that spelling: every name with backslashes (doubled in the map, which
# escapes them).
cmake_minimum_required(VERSION 3.20)

set(file "examples/resources/main.txt")
if(TOOL_OS STREQUAL "windows")
  string(REPLACE "/" "\\" file "${file}")
endif()
execute_process(COMMAND "${TOOL}" prepro --map - "${file}"
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

file(READ "${CMAKE_CURRENT_LIST_DIR}/data/example/main.stdout" expected_out)
file(READ "${CMAKE_CURRENT_LIST_DIR}/data/example/main.stderr" expected_err)
if(TOOL_OS STREQUAL "windows")
  string(REPLACE "examples/resources/" "examples\\\\resources\\\\" expected_out "${expected_out}")
  string(REPLACE "resources\\\\lib/" "resources\\\\lib\\\\" expected_out "${expected_out}")
  string(REPLACE "examples/resources/" "examples\\resources\\" expected_err "${expected_err}")
endif()

set(failed FALSE)
if(NOT rc STREQUAL "1")
  message(SEND_ERROR "exit status ${rc}, expected 1 (the example's deliberate mistake)")
  set(failed TRUE)
endif()
foreach(stream out err)
  if(NOT "${${stream}}" STREQUAL "${expected_${stream}}")
    message(SEND_ERROR "std${stream} differs.\n--- expected:\n${expected_${stream}}\n--- actual:\n${${stream}}\n---")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the example's output and map differ")
endif()
