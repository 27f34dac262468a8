#!/usr/bin/env bash
# The installer under Wine: a silent install puts the programs, their licences, the Start-menu
# entries and the uninstall entry in place and the installed mv48t.exe runs; a silent uninstall
# leaves none of them. Installed into a folder that holds a user's file, with the folder put on an
# empty PATH, the uninstall leaves that file where it was, and no PATH. Its pages are Chinese on a
# Chinese Windows and English on a Western one.
#
#   packaging/windows/check-installer.sh SETUP.EXE WINE_RUNNER
set -euo pipefail
setup=$(realpath "$1")
run=$(realpath "$2")
eval "$(grep '^export WINEPREFIX' "$run")"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
folder="$WINEPREFIX/drive_c/Program Files/MV48-T"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/MV48-T 配置工具"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\mv48t-tool'
failed=0
expect() { # what, then the command that must succeed
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then echo "ok   $what"; else echo "FAIL $what" && failed=1; fi
}
absent() { ! "$@"; }

"$run" "$setup" /S
"$wineserver" -w
expect "the programs are installed" test -f "$folder/mv48t.exe" -a -f "$folder/mv48t-tool.exe" -a -f "$folder/Qt6Core.dll"
expect "their licences are installed" test -s "$folder/LICENSES.txt" -a -s "$folder/licenses/Qt/LGPL-3.0-only.txt"
expect "the Start menu has the window" test -f "$menu/MV48-T 配置工具.lnk"
expect "the uninstall entry is there" "$run" reg query "$key"
# Without Qt's folders on its PATH: what the installer put down is all it needs.
expect "the installed mv48t.exe runs" env WINEPATH= "$run" "$folder/mv48t.exe" --version

# The uninstaller copies itself away and runs from there: the server's end is the uninstall's.
"$run" "$folder/uninstall.exe" /S
"$wineserver" -w
expect "no file is left" absent test -e "$folder"
expect "no Start-menu entry is left" absent test -e "$menu"
expect "no uninstall entry is left" absent "$run" reg query "$key"

# A folder of the user's, on a PATH that was empty.
tools="$WINEPREFIX/drive_c/tools"
mkdir -p "$tools/notes"
echo "the user's own" >"$tools/notes/own.txt"
environment='HKCU\Environment'
"$run" reg delete "$environment" /v Path /f >/dev/null 2>&1 || true
"$run" "$setup" /S /PATH '/D=C:\tools'
"$wineserver" -w
expect "installed into the user's folder" test -f "$tools/mv48t.exe"
expect "the folder is on the PATH" "$run" reg query "$environment" /v Path
"$run" "$tools/uninstall.exe" /S
"$wineserver" -w
expect "the user's file is still there" test -f "$tools/notes/own.txt"
expect "none of the installed files is left" test "$(find "$tools" 2>/dev/null | sort)" = "$(printf '%s\n' "$tools" "$tools/notes" "$tools/notes/own.txt")"
expect "no PATH is left" absent "$run" reg query "$environment" /v Path
rm -rf "$tools"

# The caption of the installer's first page, in a locale, on a virtual display.
caption_in() {
    local locale=$1 caption="" window=""
    "$wineserver" -k || true
    "$wineserver" -w
    DISPLAY=$display LANG=$locale.UTF-8 LC_ALL=$locale.UTF-8 "$run" "$setup" >/dev/null 2>&1 &
    local setup_pid=$!
    for _ in $(seq 120); do
        window=$(DISPLAY=$display xdotool search --onlyvisible --name 'MV48-T' 2>/dev/null | head -n 1)
        [ -n "$window" ] && caption=$(DISPLAY=$display xdotool getwindowname "$window") && break
        sleep 0.5
    done
    kill "$setup_pid" 2>/dev/null || true
    "$wineserver" -k || true
    echo "$caption" | sed 's/ *$//' # NSIS ends it with a space
}
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$WINEPREFIX/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$WINEPREFIX/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$WINEPREFIX/display")"
expect "the installer speaks Chinese on a Chinese Windows" test "$(caption_in zh_CN)" = "MV48-T 配置工具 安装"
expect "the installer speaks English elsewhere" test "$(caption_in en_US)" = "MV48-T 配置工具 Setup"
kill "$xvfb_pid" 2>/dev/null || true
rm -f "$WINEPREFIX/display"
exit $failed
