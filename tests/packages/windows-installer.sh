#!/usr/bin/env bash
# The Windows installer as a user runs it, in a Wine prefix of its own: a silent install
# puts the bundle into the system's VST3 folder, the application into Program Files with
# a Start-menu entry, and registers the uninstaller; the host tests load the installed
# bundle; a silent uninstall leaves nothing behind.
#   windows-installer.sh INSTALLER HOST_TESTS VERSION
set -euo pipefail
installer="$1" host_tests="$2" version="$3"

WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
drive="$WINEPREFIX/drive_c"
bundle="$drive/Program Files/Common Files/VST3/Tavik.vst3"
program="$drive/Program Files/Tavik"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavik.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavik'
registered() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }

wine "$installer" /S
wineserver -w

for file in "$bundle/Contents/x86_64-win/Tavik.vst3" "$program/Tavik.exe" "$program/Uninstall.exe" \
            "$program/Licence.txt" "$shortcut"; do
    [ -f "$file" ] || fail "not installed: ${file#"$drive"/}"
done
[ "$(registered DisplayName)" = "Tavik" ] || fail "uninstaller not registered: DisplayName '$(registered DisplayName)'"
[ "$(registered DisplayVersion)" = "$version" ] || fail "DisplayVersion '$(registered DisplayVersion)'"
[ "$(registered Publisher)" = "KELVOR" ] || fail "Publisher '$(registered Publisher)'"
[ "$(registered QuietUninstallString)" = '"C:\Program Files\Tavik\Uninstall.exe" /S' ] \
    || fail "QuietUninstallString '$(registered QuietUninstallString)'"

# The host tests on the installed bundle; that they load the bundle named is shown by
# their failing on a bundle that is not there.
installed='C:\Program Files\Common Files\VST3\Tavik.vst3\Contents\x86_64-win\Tavik.vst3'
if ! TAVIK_TEST_BUNDLE="$installed" wine "$host_tests" >"$WINEPREFIX/host-tests.log" 2>&1; then
    tail -40 "$WINEPREFIX/host-tests.log"
    fail "the host tests failed on the installed bundle"
fi
grep -E '^\[  PASSED  \] [0-9]+ tests' "$WINEPREFIX/host-tests.log" || fail "the host tests ran no test"
if TAVIK_TEST_BUNDLE='C:\nowhere\Tavik.vst3' wine "$host_tests" --gtest_filter='*Parameters*' >/dev/null 2>&1; then
    fail "the host tests passed without a bundle: they did not load the one named"
fi

wine "C:\\Program Files\\Tavik\\Uninstall.exe" /S
# The uninstaller runs from a copy of itself in the temporary folder: wait for it.
wineserver -w

for left in "$bundle" "$drive/Program Files/Common Files/VST3" "$program" "$shortcut"; do
    [ ! -e "$left" ] || fail "left behind: ${left#"$drive"/}"
done
[ -z "$(registered DisplayName)" ] || fail "the uninstaller is still registered"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "installed, loaded by the host tests and removed without a trace"
