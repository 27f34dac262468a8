#!/usr/bin/env bash
# Lintian on a Debian package: no error and no warning. With "hardened", also none of the tags
# (information only to lintian) of a program built without one of Debian's hardening flags.
#
# lint_deb.sh <package.deb> [hardened]
set -uo pipefail

deb=$1
hardened=${2:-}

if ! command -v lintian >/dev/null; then
    echo "FAULT: lintian is missing: install lintian" >&2
    exit 1
fi
report=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1)
status=$?
faults=$(grep -E '^[EW]: ' <<<"$report")
if [ "$hardened" = hardened ]; then
    faults+=$'\n'$(grep -E '^I: [^ ]+: hardening-' <<<"$report")
fi
faults=$(sed '/^$/d' <<<"$faults")
if [ "$status" -ne 0 ] || [ -n "$faults" ]; then
    echo "FAULT: lintian on $deb (exit status $status):" >&2
    echo "${faults:-$report}" >&2
    exit 1
fi
echo "lintian: no error or warning${hardened:+, hardened} in $(basename "$deb")"
