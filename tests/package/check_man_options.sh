#!/usr/bin/env bash
# A program's man page documents exactly the long options that its --help lists, each item with a
# text of its own.
#
# check_man_options.sh <program> <its man page>
set -euo pipefail

program=$1
page=$2

from_help=$("$program" --help | sed -nE 's/^ +(-[a-zA-Z], )?--([a-z][a-z0-9-]*).*/\2/p' | sort -u)
# Option items of the page: a .TP line followed by .B/.BI/.BR naming \-\-option (roff's escaped hyphens).
from_page=$(awk 'prev == ".TP" { print } { prev = $0 }' "$page" \
    | grep -oE '\\-\\-[a-z](\\-|[a-z0-9])*' | sed 's/\\-/-/g; s/^--//' | sort -u)

# An item whose tag is followed at once by the next item renders as a tag with no text.
empty_items=$(awk 'prev2 == ".TP" && $0 == ".TP" { print prev1 } { prev2 = prev1; prev1 = $0 }' "$page")
if [ -n "$empty_items" ]; then
    echo "FAULT: items without a text of their own in the man page:" >&2
    echo "$empty_items" >&2
    exit 1
fi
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
