#!/usr/bin/env bash
# The arm64 package as scripts/package makes it, unpacked into a root of its own: its
# tavik-render, under qemu-user, renders bit-identically with the build tree's, and its
# LV2 description, written by the module under the emulator, is the native build's.
#   arm64-package.sh SOURCE_DIR BUILT_RENDER BUILT_BUNDLE
set -euo pipefail
source_dir="$1" built_render="$2" built_bundle="$3"
native_lv2="$source_dir/build/plugin/Tavik_artefacts/Release/LV2/Tavik.lv2"

made="$(bash "$source_dir/scripts/package" arm64)" || { echo "$made"; exit 1; }
deb="$(tail -n 1 <<<"$made")"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

[ "$(basename "$deb")" = "tavik_$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)_arm64.deb" ] \
    || fail "named $(basename "$deb")"
[ "$(dpkg-deb --field "$deb" Architecture)" = arm64 ] || fail "architecture $(dpkg-deb --field "$deb" Architecture)"
for binary in usr/bin/tavik usr/bin/tavik-render usr/lib/lv2/Tavik.lv2/libTavik.so \
              usr/lib/vst3/Tavik.vst3/Contents/aarch64-linux/Tavik.so; do
    file -b "$root/$binary" | grep -q "ARM aarch64" || fail "$binary: $(file -b "$root/$binary" 2>&1)"
done

# An empty home, so that no bundle of this machine's user counts.
mkdir "$root/home"
settings=(--curve FRES --mode Linked --gain 12.6)
HOME="$root/home" qemu-aarch64 -L / "$root/usr/bin/tavik-render" "${settings[@]}" -o "$root/packaged.wav" >/dev/null \
    || fail "the packaged renderer did not render"
HOME="$root/home" qemu-aarch64 -L / "$built_render" "${settings[@]}" --plugin "$built_bundle" -o "$root/built.wav" >/dev/null \
    || fail "the built renderer did not render"
cmp "$root/packaged.wav" "$root/built.wav" || fail "the packaged renderer sounds different from the built one"

if [ -d "$native_lv2" ]; then
    for ttl in manifest.ttl dsp.ttl ui.ttl; do
        cmp "$root/usr/lib/lv2/Tavik.lv2/$ttl" "$native_lv2/$ttl" || fail "$ttl differs from the native build's"
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
if [ ! -d "$native_lv2" ]; then
    # ctest counts this as skipped (SKIP_RETURN_CODE).
    echo "skipped: no native LV2 bundle in build/ to compare the description with (scripts/build makes it)"
    exit 77
fi
echo "the arm64 package renders as the arm64 build does, and describes itself as the native one"
