# Linux on 64-bit ARM, cross-compiled on a Debian build host whose arm64 libraries and
# headers come from Debian's multiarch packages (scripts/cross arm64 installs them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch keeps the arm64 .pc files apart from the build host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# The framework's CMake package is architecture-independent apart from juceaide, which
# runs on the build host: use the build host's.
set(JUCE_DIR "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "")

# No binfmt here: ctest and test discovery start the programs through qemu-user. "-L /"
# pairs the multiarch loader with the multiarch C library of the same Debian version;
# the cross toolchain's own sysroot holds an older loader.
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;/" CACHE STRING "")
