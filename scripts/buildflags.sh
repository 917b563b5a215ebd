# Sourced by the scripts that configure a Linux build tree. Exports Debian's compiler
# and linker flags for an architecture, with the options debian/rules sets and in the
# form debhelper hands them to CMake (the preprocessor flags folded into the compile
# flags), so that the trees the tests run on compile the very objects the packages
# ship, and a package build is served from the compiler cache those trees filled.
#   tavik_buildflags ROOT [ARCHITECTURE]     then: cmake ... "${tavik_cmake_flags[@]}"
tavik_buildflags() {
    local root="$1" architecture="${2:-$(dpkg --print-architecture)}"
    local options
    options="$(sed -n 's/^export \(DEB_[A-Z_]*\) = \(.*\)$/\1=\2/p' "$root/debian/rules")"
    # dpkg-buildflags maps the source folder to "." from the folder it runs in.
    flag() { (cd "$root" && env $options DEB_HOST_ARCH="$architecture" dpkg-buildflags --get "$1"); }
    local cflags cxxflags cppflags ldflags
    cflags="$(flag CFLAGS)" cxxflags="$(flag CXXFLAGS)" cppflags="$(flag CPPFLAGS)" ldflags="$(flag LDFLAGS)"
    tavik_cmake_flags=(
        "-DCMAKE_C_FLAGS=$cflags $cppflags"
        "-DCMAKE_CXX_FLAGS=$cxxflags $cppflags"
        "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
        "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags"
        "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags"
    )
}
