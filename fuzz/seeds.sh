#!/usr/bin/env bash
# Writes a seed corpus for the fuzz targets from the test tables. Files are named by their
# content's SHA-1, as libFuzzer names its own.
#   <out>/common         every hexadecimal frame text found in tests/ ("01 03 00 1E 00 01",
#                        QByteArray::fromHex("0103...")), once as the text and once as its bytes
#   <out>/register_map   each request and reply pair of the tests' tables, as that target reads it
#   <out>/reply_match    the same pairs, with and without bytes after the reply
#   <out>/parse_value    the texts typed and shown in the register map's tests
#   <out>/exchange       scripts that send a request and receive a test frame or an answer
#   <out>/cli_input      the command line's NAME=VALUE arguments of its tests, and a profile
#   <out>/dump_apply     writes to the module's settings: rates a PC cannot use, every kind
#
# seeds.sh <output folder>
set -euo pipefail
cd "$(dirname "$0")/.."

out=$1
mkdir -p "$out"/{common,register_map,reply_match,parse_value,exchange,cli_input,dump_apply}

frames() {
    grep -rhoE '"[0-9A-Fa-f]{2}( [0-9A-Fa-f]{2})+"' tests | tr -d '"'
    grep -rhoE 'fromHex\("([0-9A-Fa-f]{2})+"\)' tests | sed -E 's/fromHex\("(.*)"\)/\1/; s/(..)/\1 /g; s/ $//'
}

# Request and reply pairs: two frame texts side by side in a table row.
pairs() {
    grep -hoE '"[0-9A-Fa-f]{2}( [0-9A-Fa-f]{2})+", *"[0-9A-Fa-f]{2}( [0-9A-Fa-f]{2})+"' \
        tests/device/RegisterMapTest.cpp tests/modbus/*.cpp | tr -d '"' | sed -E 's/, */|/'
}

# save <folder> <file content producer...>: one seed file named by its SHA-1.
save() {
    local dir=$1 tmp
    shift
    tmp=$(mktemp "$dir/.seed.XXXXXX")
    "$@" >"$tmp"
    mv "$tmp" "$dir/$(sha1sum "$tmp" | cut -c1-40)"
}

# bytes <hex text...>: the bytes of "01 03 ..." texts, one after the other.
bytes() {
    local text
    for text in "$@"; do
        [ -n "$text" ] || continue
        # shellcheck disable=SC2059 # the format is the frame's bytes as \x escapes
        printf "$(sed -E 's/([0-9A-Fa-f]{2}) ?/\\x\1/g' <<<"$text")"
    done
}

# hexbyte <number>: one byte as a hex text.
hexbyte() { printf '%02X' "$1"; }

count() { wc -w <<<"$1"; }

frame_count=0
while read -r text; do
    save "$out/common" printf '%s' "$text"
    save "$out/common" bytes "$text"
    # The exchange: send the first request, receive the frame with a CRC appended, let time pass.
    [ "$(count "$text")" -lt 64 ] && save "$out/exchange" bytes "00 00 0B $(hexbyte "$(count "$text")") $text 05 FF 05 FF"
    frame_count=$((frame_count + 1))
done < <(frames | sort -u)

pair_count=0
while IFS='|' read -r request reply; do
    n=$(count "$request") k=$(count "$reply")
    save "$out/register_map" bytes "00 $(hexbyte "$n") $request" "$reply"
    # The reply gets its CRC after all of its bytes (k odd), then nothing or noise follows.
    save "$out/reply_match" bytes "$(hexbyte $((n | 0x80))) $request $(hexbyte $((2 * k + 1))) $reply"
    save "$out/reply_match" bytes "$(hexbyte $((n | 0x80))) $request $(hexbyte $((2 * k + 1))) $reply 00 FF 5A"
    pair_count=$((pair_count + 1))
done < <(pairs | sort -u)

text_count=0
while read -r text; do
    save "$out/parse_value" printf '%s' "$text"
    text_count=$((text_count + 1))
done < <(grep -hoE '\{"[a-z0-9.*-]+", "[^"]*"' tests/device/RegisterMapTest.cpp | sed -E 's/.*, "(.*)"/\1/'
         grep -hoE '\}, "[^"]*"\},' tests/device/RegisterMapTest.cpp | sed -E 's/\}, "(.*)"\},/\1/')

# The exchange: each request answered, whole, in two parts, late, or with an exception.
for i in 0 1 2 3 4 5 6; do
    r=$(hexbyte "$i")
    save "$out/exchange" bytes "00 $r 05 05 04 00 $r 05 FF 05 FF"
    save "$out/exchange" bytes "00 $r 05 05 04 02 $r 05 32 04 02 $r 05 FF"
    save "$out/exchange" bytes "00 $r 05 FF 04 00 $r 05 FF 00 $r 04 00 $r 05 FF"
    save "$out/exchange" bytes "00 $r 05 05 04 05 05 FF"
done

# The command line: an argument (first byte even) or a profile (odd).
while read -r text; do
    save "$out/cli_input" printf '\0%s' "$text"
    text_count=$((text_count + 1))
done < <(grep -hoE '"[a-z0-9.-]+=[^"]*"' tests/cli/*.cpp | tr -d '"' | sort -u)
save "$out/cli_input" printf '\1%s' '{"ch1.type": {"value": "PT100", "code": 0}, "ch2.offset": {"value": -1.5},
 "relay1.mode": {"value": "报警模式"}, "relay1.high": {"value": 80}, "hardware-id": {"value": 14972}}'

# The profile's round trip: writes of three bytes each, the register's place in the profile and
# its value (03 baud, 00 stop bits, 02 station, 04 a type, 0A an enable, 0C an offset, 11 a relay
# mode, 16 a source, 18 and 1F limits).
for writes in "03 00 08" "03 00 09 00 00 01" \
    "02 00 F7 01 00 02 04 00 0A 07 00 17 0A 00 00 0C FF 80 11 00 01 16 00 04 18 80 00 1F 7F FF"; do
    save "$out/dump_apply" bytes "$writes"
done

echo "$frame_count frames, $pair_count request and reply pairs, $text_count value texts from tests/:" \
    "$(find "$out" -type f | wc -l) seed files in $out"
