# Installs the npm package PACKAGE (NAME@VERSION) under PREFIX, unless it is
# there already. Without npm, or when the install fails (no network), it
# says so and succeeds: the tests that need the package then skip, saying
# why. Usage: cmake -DPREFIX=DIR -DPACKAGE=NAME@VERSION -P npm_install.cmake
string(REGEX REPLACE "@[^@]*$" "" name "${PACKAGE}")
if(EXISTS "${PREFIX}/node_modules/${name}/package.json")
  message(STATUS "${name} is installed in ${PREFIX}")
  return()
endif()
find_program(NPM npm)
if(NOT NPM)
  message(STATUS "npm is not installed: ${PACKAGE} is not installed, the tests that need it skip")
  return()
endif()
file(MAKE_DIRECTORY "${PREFIX}")
execute_process(COMMAND "${NPM}" install --prefix "${PREFIX}" --no-save --no-audit --no-fund "${PACKAGE}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(STATUS "npm install ${PACKAGE} failed (${result}): ${err}; the tests that need it skip")
endif()
