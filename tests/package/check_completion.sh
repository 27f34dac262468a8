#!/usr/bin/env bash
# The bash completion of mv48t in a bash without start-up files, without the bash-completion
# package and with it: the candidates (COMPREPLY) for a line typed up to the cursor. Without the
# package installed, the half that needs it is skipped (status 77) once the other half passed.
#
# check_completion.sh <folder of mv48t> <the completion file>
set -euo pipefail

bin=$(cd "$1" && pwd)
completion=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
package=/usr/share/bash-completion/bash_completion
work=$(mktemp -d -t mv48t-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/mv48t-tool" "$work/files/profiles"
printf '[Ports]\nCOM7=/dev/ttyTEST0\n' >"$work/config/mv48t-tool/mv48t-tool.conf"
touch "$work/files/module.json" "$work/files/notes.txt"

# Each case: the line typed, then words the candidates hold (+word) or lack (-word); a case that
# names one word alone (=word) wants it as the only candidate.
cases=(
    'mv48t set relay1.mode=|+alarm +control +0 +1 +报警模式 +温控模式 -relay1.mode=alarm'
    'mv48t set relay1.mode=al|=alarm'
    'mv48t set relay2.output=o|+on +off -开'
    'mv48t set ch1.type=pt10|+pt100 +pt1000 -ch1.type=pt100'
    'mv48t set relay1.mo|=relay1.mode='
    'mv48t get --po|=--port'
    'mv48t get --st|+--stations +--station +--stop-bits'
    'mv48t watch --in|=--interval'
    'mv48t wat|=watch'
    'mv48t watch ch1.t|+ch1.temperature +ch1.type'
    'mv48t get temp|=temperatures'
    'mv48t -p CO|=COM7'
    'mv48t get -p /dev/ttyTE|=/dev/ttyTEST0'
    'mv48t get --port=CO|=COM7'
    'mv48t -p mb|=mbtcp://'
    'mv48t get -a 24|+24 +240 +247 -2'
    'mv48t get all --stations 1-|+1-8 +1-247 -8'
    'mv48t apply |+module.json +profiles -notes.txt'
    'mv48t get -P |+none +odd +even -all'
)

check() { # $1: what the shell loads first
    local failed=0 result entry line wants want
    for entry in "${cases[@]}"; do
        line=${entry%%|*} wants=${entry#*|}
        result=$(cd "$work/files" && XDG_CONFIG_HOME="$work/config" PATH="$bin:$PATH" bash --norc --noprofile -c '
            '"$1"'
            source "$0"
            COMP_LINE=$1 COMP_POINT=${#1}
            _mv48t
            printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$line" 2>&1)
        for want in $wants; do
            case $want in
                +*) grep -qxF -- "${want:1}" <<<"$result" && continue ;;
                -*) grep -qxF -- "${want:1}" <<<"$result" || continue ;;
                =*) [ "$result" = "${want:1}" ] && continue ;;
            esac
            echo "FAULT${1:+ (with bash-completion)}: '$line' wants $want, offers: $(tr '\n' ' ' <<<"$result")" >&2
            failed=1
        done
    done
    return $failed
}

check ''
if [ ! -r "$package" ]; then
    echo "bash-completion is not installed: only checked without it"
    exit 77
fi
check "source $package"
echo "the completion offers what was typed for, with and without bash-completion"
