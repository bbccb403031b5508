# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix threads variant, for
# std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Never pick up the build machine's own libraries or package configurations.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The Windows kit installs this file beside its package, in PREFIX/lib/cmake/velmoran: the
# packages of that prefix (velmoran's and GoogleTest's) are found there too, so that
# -DCMAKE_PREFIX_PATH=PREFIX finds them as it does on Linux.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/velmoranConfig.cmake")
  get_filename_component(velmoran_kit_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH "${velmoran_kit_prefix}")
endif()

# The MinGW runtime goes into every binary, so only the project's own DLLs and the system's are
# needed beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
