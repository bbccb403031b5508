# velmoran_discover_tests(TARGET [gtest_discover_tests options...])
#
# Registers the GoogleTest tests of the executable TARGET with CTest, the same way on every
# platform:
# - the tests are listed when ctest runs them (DISCOVERY_MODE PRE_TEST), not at the end of the
#   build, so that a build for Windows made on another system (MinGW-w64, tests run under Wine)
#   runs no Windows program while it builds;
# - on Windows the DLLs that TARGET loads (the headless host's flutter_windows.dll, a plugin
#   library it links) are copied beside it after each build, where Windows looks for them.
# Further options (PROPERTIES, TEST_FILTER ...) go to gtest_discover_tests. Listing the tests may
# take several seconds under Wine, and more on the first run, which makes Wine's prefix, so the
# listing is given 60 seconds unless DISCOVERY_TIMEOUT says otherwise.
include(GoogleTest)

function(velmoran_discover_tests target)
  if(WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different
              "$<TARGET_RUNTIME_DLLS:${target}>" "$<TARGET_FILE_DIR:${target}>"
      COMMAND_EXPAND_LISTS VERBATIM)
  endif()
  set(timeout DISCOVERY_TIMEOUT 60)
  if("DISCOVERY_TIMEOUT" IN_LIST ARGN)
    set(timeout "")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${timeout} ${ARGN})
endfunction()
