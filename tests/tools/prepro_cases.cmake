# End-to-end cases of "vantor-stream prepro": one CTest test per folder under
# data/prepro/. Each folder is a small fixture tree with a case.cmake that
# sets ARGS and EXPECT_EXIT and may set EXPECT_ABSENT and EXPECT_STDERR_REGEX;
# expect.stdout and expect.stderr give exact expected streams, and every
# other expect.NAME file the expected contents of NAME in the work folder;
# files under work/ are put in the work folder before the run.
# The runner is prepro_run_case.cmake.
file(GLOB vtr_prepro_cases LIST_DIRECTORIES true "${CMAKE_CURRENT_LIST_DIR}/data/prepro/*")
foreach(case_dir ${vtr_prepro_cases})
  if(IS_DIRECTORY "${case_dir}" AND EXISTS "${case_dir}/case.cmake")
    get_filename_component(case_name "${case_dir}" NAME)
    # Each case twice: accelerated, and every rule the plain way.
    foreach(mode "" "_reference")
      add_test(NAME tool_prepro_${case_name}${mode}
        COMMAND ${CMAKE_COMMAND}
          -DTOOL=${vtr_tool} -DTOOL_OS=${vtr_tool_os}
          -DCASE_DIR=${case_dir}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/tool_prepro_work/${case_name}${mode}
          -P ${CMAKE_CURRENT_LIST_DIR}/prepro_run_case.cmake)
    endforeach()
    set_tests_properties(tool_prepro_${case_name}_reference PROPERTIES ENVIRONMENT "VTR_PREPRO_REFERENCE=1")
    # A case takes well under a second, under Wine too.
    set_tests_properties(tool_prepro_${case_name} tool_prepro_${case_name}_reference PROPERTIES
      SKIP_REGULAR_EXPRESSION "SKIPPED on Windows: " TIMEOUT 60)
  endif()
endforeach()
