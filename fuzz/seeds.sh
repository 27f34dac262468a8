#!/usr/bin/env bash
# Writes a seed corpus for the fuzz targets from the frames in the test tables: every hexadecimal
# frame text found in tests/ ("01 03 00 1E 00 01", QByteArray::fromHex("0103...")), once as the
# text and once as its bytes. Files are named by their content's SHA-1, as libFuzzer names its own.
#
# seeds.sh <output folder>
set -euo pipefail
cd "$(dirname "$0")/.."

out=$1
mkdir -p "$out"

frames() {
    grep -rhoE '"[0-9A-Fa-f]{2}( [0-9A-Fa-f]{2})+"' tests | tr -d '"'
    grep -rhoE 'fromHex\("([0-9A-Fa-f]{2})+"\)' tests | sed -E 's/fromHex\("(.*)"\)/\1/; s/(..)/\1 /g; s/ $//'
}

# save <file content producer...>: one seed file named by its SHA-1.
save() {
    local tmp
    tmp=$(mktemp "$out/.seed.XXXXXX")
    "$@" >"$tmp"
    mv "$tmp" "$out/$(sha1sum "$tmp" | cut -c1-40)"
}

count=0
while read -r text; do
    save printf '%s' "$text"
    # shellcheck disable=SC2059 # the format is the frame's bytes as \x escapes
    save printf "$(sed -E 's/([0-9A-Fa-f]{2}) ?/\\x\1/g' <<<"$text")"
    count=$((count + 1))
done < <(frames | sort -u)
echo "$count frames from tests/ in $(find "$out" -type f | wc -l) seed files in $out"
