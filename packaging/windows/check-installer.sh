#!/usr/bin/env bash
# The installer under Wine: a silent install puts the programs, the Start-menu entries and the
# uninstall entry in place and the installed mv48t.exe runs; a silent uninstall leaves none of them.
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
exit $failed
