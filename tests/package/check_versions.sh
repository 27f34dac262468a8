#!/usr/bin/env bash
# The three programs take -V and --version alike: each prints its name and the version, and
# nothing else, with status 0 (no display needed).
#
# check_versions.sh <version> <program>...
set -euo pipefail

version=$1
shift
failed=0
for program in "$@"; do
    for option in -V --version; do
        if ! out=$("$program" "$option" 2>&1) || [ "$out" != "$(basename "$program") $version" ]; then
            echo "FAULT: $(basename "$program") $option printed '$out'" >&2
            failed=1
        fi
    done
done
[ $failed = 0 ] && echo "-V and --version print the version of each of the $# programs"
exit $failed
