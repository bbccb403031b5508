# Test support: GoogleTest from the system, or built from the sources Debian ships under
# /usr/src/googletest when no prebuilt package is there (or when cross-compiling).
find_package(GTest CONFIG QUIET)
if(NOT TARGET GTest::gtest_main)
  set(VELMORAN_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  if(NOT EXISTS "${VELMORAN_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev or set VELMORAN_GOOGLETEST_SOURCE_DIR")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${VELMORAN_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main gmock)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
include(GoogleTest)

# Support shared by every test executable, made here so that each folder's tests find it
# whatever the order the folders are added in.
add_library(velmoran_test_support STATIC "${PROJECT_SOURCE_DIR}/tests/stderr_capture.cc")
target_include_directories(velmoran_test_support PUBLIC ${PROJECT_SOURCE_DIR})
velmoran_set_warnings(velmoran_test_support)

# velmoran_add_test(name SOURCES file... [LIBRARIES target...] [LABELS label...]
#                   [THREADED_TESTS gtest-filter] [ENVIRONMENT VAR=value])
# Adds one GoogleTest executable and registers each of its tests with CTest, under the given
# labels (the test presets select by label, e.g. "threads" for ThreadSanitizer). The tests that
# THREADED_TESTS selects get the label "threads" as well, so that an executable whose other tests
# run on one thread can still have its threaded ones run under ThreadSanitizer. Listing the tests
# may take several seconds under Wine on a busy machine, beyond CTest's default of 5.
#
# Each test's timeout only stops a test that hangs. The machines the tests run on are shared and
# busy, and the heaviest test (a 4 GiB byte list written as null) needs some seconds of processor
# time of its own, which a loaded machine may spread over minutes; the tests' own waits, a minute
# at most, stay well below it.
set(VELMORAN_TEST_TIMEOUT 300)
function(velmoran_add_test name)
  cmake_parse_arguments(ARG "" "THREADED_TESTS;ENVIRONMENT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  # The environment the tests run in (one variable), for a test that must find a library of
  # the build's choosing first.
  set(environment "")
  if(ARG_ENVIRONMENT)
    set(environment ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} velmoran_test_support GTest::gmock
                                        GTest::gtest_main)
  velmoran_set_warnings(${name})
  if(ARG_THREADED_TESTS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_THREADED_TESTS}"
                         PROPERTIES TIMEOUT ${VELMORAN_TEST_TIMEOUT} LABELS "${ARG_LABELS}")
    # Several labels reach the discovered tests as one list only escaped for each of the three
    # times the discovery expands it (here, in the generated include file, in the test file):
    # a plain list would make the second label a property name of its own.
    string(REPLACE ";" "\\\\\\\\\\\\\\;" threaded_labels "${ARG_LABELS};threads")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_THREADED_TESTS}"
                         PROPERTIES TIMEOUT ${VELMORAN_TEST_TIMEOUT} LABELS "${threaded_labels}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${VELMORAN_TEST_TIMEOUT}
                         ${environment} LABELS "${ARG_LABELS}")
  endif()
endfunction()
