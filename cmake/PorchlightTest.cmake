# porchlight_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest program into build/tests/ and registers its cases
# with CTest under the label "unit".
function(porchlight_test name)
  cmake_parse_arguments(PT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${PT_SOURCES})
  target_link_libraries(${name} PRIVATE ${PT_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endfunction()

# porchlight_pytest(<name> LABEL <label> TIMEOUT <seconds> ARGS <pytest args...>
#                   [ENVIRONMENT <NAME=value...>])
# Registers a run of Debian's pytest (/usr/bin/python3: the python3-* test
# packages serve that Python). tests/pytest.ini puts the shared harness
# (tests/harness) on the import path. Every run is told where the build and
# the sources are, and that a missing program fails rather than skips.
function(porchlight_pytest name)
  cmake_parse_arguments(PT "" "LABEL;TIMEOUT" "ARGS;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND /usr/bin/python3 -m pytest -q -rs ${PT_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS ${PT_LABEL}
    TIMEOUT ${PT_TIMEOUT}
    ENVIRONMENT "PORCHLIGHT_BUILD=${CMAKE_BINARY_DIR};PORCHLIGHT_SOURCE=${PROJECT_SOURCE_DIR};PORCHLIGHT_E2E_REQUIRE_CGI=1;PYTHONDONTWRITEBYTECODE=1;${PT_ENVIRONMENT}")
endfunction()
