#!/usr/bin/env bash
# The native package installed with apt, as a user installs it: its files land where
# hosts look, lv2info describes the installed LV2, the installed tavik-render renders
# through the installed VST3, and removal leaves none of its files behind.
#   install-with-apt.sh SOURCE_DIR LV2_URI    the package scripts/package left in build/packages/
# It changes the system's packages, so it runs only as root (as CI does), and leaves a
# Tavik that was installed before alone.
set -euo pipefail
version="$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version)"
deb="$1/build/packages/tavik_${version}_$(dpkg --print-architecture).deb"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package changes the system; this test runs as root only"
    exit 77
fi
if dpkg-query -W -f='${Status}' tavik 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: a Tavik package is installed on this machine; it is left alone"
    exit 77
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "apt could not install $deb"; }
files="$(dpkg-query -L tavik)"
for path in "/usr/lib/vst3/Tavik.vst3/Contents/$(uname -m)-linux/Tavik.so" /usr/lib/lv2/Tavik.lv2/manifest.ttl \
            /usr/bin/tavik /usr/bin/tavik-render /usr/share/applications/tavik.desktop; do
    [ -f "$path" ] || fail "not installed: $path"
done

lv2info "$2" >"$work/lv2info.txt" 2>&1 || fail "lv2info does not find the installed LV2"
grep -q "Name: *Tavik" "$work/lv2info.txt" || { cat "$work/lv2info.txt"; fail "lv2info does not describe Tavik"; }

mkdir "$work/home"
(cd "$work" && HOME="$work/home" /usr/bin/tavik-render --curve TANHYP --gain 4 -o "$work/out.wav" >/dev/null) \
    || fail "the installed tavik-render did not render"
[ "$(stat -c %s "$work/out.wav" 2>/dev/null || echo 0)" -gt 100000 ] || fail "the installed tavik-render wrote no audio"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tavik >"$work/remove.log" 2>&1 \
    || { cat "$work/remove.log"; fail "apt could not remove tavik"; }
while read -r path; do
    [ -d "$path" ] || [ ! -e "$path" ] || fail "left behind: $path"
done <<<"$files"
[ ! -e /usr/lib/vst3/Tavik.vst3 ] && [ ! -e /usr/lib/lv2/Tavik.lv2 ] || fail "a bundle folder was left behind"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "installed with apt, used, removed without a trace"
