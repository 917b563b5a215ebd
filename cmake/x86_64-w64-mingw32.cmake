# Windows x64, cross-compiled with Debian's MinGW-w64 GCC (posix threads: the
# framework's std::thread and std::mutex need them). Libraries that Debian has no
# MinGW build of (libpng, libjpeg, GoogleTest) come from TAVIK_MINGW_DEPS, which
# scripts/cross windows fills once.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT TAVIK_MINGW_DEPS)
    set(TAVIK_MINGW_DEPS "$ENV{TAVIK_MINGW_DEPS}")
endif()
set(TAVIK_MINGW_DEPS "${TAVIK_MINGW_DEPS}" CACHE PATH "Static MinGW builds of libpng, libjpeg and GoogleTest")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${TAVIK_MINGW_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the zlib import library would make the bundle need zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# The C and C++ runtimes and winpthreads linked in, so that the bundle and the tests
# need nothing beyond Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The framework's CMake package and juceaide come from the build host.
set(JUCE_DIR "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "")

# Highway's headers alone: its folder /usr/include also holds glibc's, which must not
# come ahead of MinGW's.
set(TAVIK_HWY_INCLUDE_DIR "${TAVIK_MINGW_DEPS}/hwy-include" CACHE PATH "")

set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "")

# Tests are listed when ctest runs, under the Wine session that scripts/cross starts,
# rather than at build time, where Wine's first start would outlast the listing.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
