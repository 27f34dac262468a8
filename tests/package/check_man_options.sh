#!/usr/bin/env bash
# A program's man page documents exactly the long options that its --help lists.
#
# check_man_options.sh <program> <its man page>
set -euo pipefail

program=$1
page=$2

from_help=$("$program" --help | sed -nE 's/^ +(-[a-zA-Z], )?--([a-z][a-z0-9-]*).*/\2/p' | sort -u)
# Option items of the page: a .TP line followed by .B/.BI/.BR naming \-\-option (roff's escaped hyphens).
from_page=$(awk 'prev == ".TP" { print } { prev = $0 }' "$page" \
    | grep -oE '\\-\\-[a-z](\\-|[a-z0-9])*' | sed 's/\\-/-/g; s/^--//' | sort -u)

if [ -z "$from_help" ]; then
    echo "FAULT: no options found in '$program --help'" >&2
    exit 1
fi
if [ "$from_help" != "$from_page" ]; then
    echo "FAULT: options of --help and of the man page differ (< only in --help, > only in the page):" >&2
    diff <(echo "$from_help") <(echo "$from_page") | grep '^[<>]' >&2
    exit 1
fi
echo "the man page documents the $(echo "$from_help" | wc -l) options of --help"
