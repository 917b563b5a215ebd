# Sourced by the scripts, after they have set root to the checkout: what they all set up
# the same way.

# Installs those of the given Debian packages (name or name:architecture) that are
# missing; quick and silent when all are there. Through env: sudo drops the caller's
# environment, and a package's question (jackd2's on real-time priority) would then
# stop the install instead of taking its default.
tavik_install_missing() {
    local missing=() package sudo=""
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "Installing: ${missing[*]}"
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# One compiler cache for every clone and tree: paths below the checkout are hashed
# relative to it, and the build folder is left out of the hash of builds with debug
# information; the package build, which runs with another locale, shares it too.
tavik_share_compiler_cache() {
    export CCACHE_BASEDIR="$root"
    export CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=locale
}

# The compilers' build date (__DATE__, __TIME__) and the packed files' dates are the
# last commit's, so that the test trees and the package compile the same objects and
# the same commit packs the same bytes. A date already set is kept, unless "commit" asks
# for the commit's own.
tavik_date_from_commit() {
    if [ "${1:-}" = commit ] || [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)"
    fi
    export SOURCE_DATE_EPOCH
}

# A virtual X display for the tests that open windows, with -noreset: an X server
# resets when its last client leaves, and a test that connects just then loses its
# connection (and dies of SIGPIPE) while two tests run at once. Runs the command as it
# is where there is a display already.
tavik_with_display() {
    if [ -z "${DISPLAY:-}" ]; then
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
    else
        "$@"
    fi
}

# Debian's compiler and linker flags for an architecture, with the options debian/rules
# sets and in the form debhelper hands them to CMake (the preprocessor flags folded into
# the compile flags), so that the trees the tests run on compile the very objects the
# packages ship, and a package build is served from the compiler cache those trees
# filled.
#   tavik_buildflags [ARCHITECTURE]     then: cmake ... "${tavik_cmake_flags[@]}"
tavik_buildflags() {
    local architecture="${1:-$(dpkg --print-architecture)}"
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
