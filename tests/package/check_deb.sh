#!/usr/bin/env bash
# Builds the Debian package from an already built tree with CPack and checks what it declares and
# holds: control fields, runtime dependencies, the exact file list with owners and modes, icon
# sizes, the desktop entry, the man pages, the changelog and the copyright file; then lintian
# (and, for a tree built with Debian's hardening flags, lintian's hardening tags).
#
# check_deb.sh <build dir> <scratch dir> <version> <with simulator: 0|1> <maintainer>
set -uo pipefail

build_dir=$1
work=$2
version=$3
with_sim=$4
maintainer=$5

problems=0
problem() {
    echo "FAULT: $*" >&2
    problems=$((problems + 1))
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    command -v dpkg-shlibdeps >/dev/null || echo "dpkg-shlibdeps is missing: install dpkg-dev" >&2
    echo "FAULT: cpack failed" >&2
    exit 1
fi

arch=$(dpkg --print-architecture)
deb=$work/mv48t-tool_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
    problem "expected $deb, cpack made: $(cd "$work" && echo *.deb)"
    exit 1
fi

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
    local actual
    actual=$(field "$1")
    [ "$actual" = "$2" ] || problem "field $1 is '$actual', expected '$2'"
}
expect_field Package mv48t-tool
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Maintainer "$maintainer"
[[ $(field Maintainer) =~ ^[^\<\>]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || problem "Maintainer '$(field Maintainer)' is not 'name <address>'"
expect_field Section electronics
[ -n "$(field Description)" ] || problem "no Description"

# Depends: each comma-separated group is one requirement; "a | b" is a choice. Versions are dropped.
mapfile -t groups < <(field Depends | tr ',' '\n' | sed -E 's/\([^)]*\)//g; s/[[:space:]]+/ /g; s/^ //; s/ $//; s/ *\| */|/g')
has_group() {
    local g
    for g in "${groups[@]}"; do [ "$g" = "$1" ] && return 0; done
    return 1
}
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins qt6-translations-l10n \
    libc6 libstdc++6; do
    has_group "$lib" || problem "Depends does not require $lib: $(field Depends)"
done
has_group "fonts-arphic-uming|fonts-noto-cjk" \
    || problem "Depends does not offer the CJK fonts as a choice: $(field Depends)"
for g in "${groups[@]}"; do
    tr '|' '\n' <<<"$g" | grep -q -- '-dev$' && problem "Depends names a development package: $g"
done
# The completion under /usr/share/bash-completion/completions is loaded by bash-completion.
expect_field Recommends bash-completion

# Contents: exactly these files, owned by root, programs executable and nothing else.
expected_files=(
    ./usr/bin/mv48t
    ./usr/bin/mv48t-tool
    ./usr/share/bash-completion/completions/mv48t
    ./usr/share/applications/mv48t-tool.desktop
    ./usr/share/doc/mv48t-tool/changelog.gz
    ./usr/share/doc/mv48t-tool/copyright
    ./usr/share/icons/hicolor/scalable/apps/mv48t-tool.svg
    ./usr/share/man/man1/mv48t-tool.1.gz
    ./usr/share/man/man1/mv48t.1.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/mv48t-tool.png")
done
if [ "$with_sim" = 1 ]; then
    expected_files+=(./usr/bin/mv48t-sim ./usr/share/man/man1/mv48t-sim.1.gz)
fi

listing=$work/listing
dpkg-deb --contents "$deb" >"$listing"
actual_files=$(awk '$1 !~ /^d/ { print $6 }' "$listing" | sort)
wanted_files=$(printf '%s\n' "${expected_files[@]}" | sort)
if [ "$actual_files" != "$wanted_files" ]; then
    problem "file list differs (< missing, > unexpected):
$(diff <(echo "$wanted_files") <(echo "$actual_files") | grep '^[<>]')"
fi
while read -r mode owner _ _ _ path _; do
    [ "$owner" = root/root ] || problem "$path is owned by $owner"
    case $mode:$path in
        d*) [ "$mode" = drwxr-xr-x ] || problem "directory $path has mode $mode" ;;
        *:./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || problem "program $path has mode $mode" ;;
        *) [ "$mode" = -rw-r--r-- ] || problem "file $path has mode $mode" ;;
    esac
done <"$listing"

root=$work/root
dpkg-deb --extract "$deb" "$root"

# Each icon is drawn at the size of the folder it is installed in (PNG header: width and height
# as 32-bit big-endian numbers at bytes 16 and 20).
for png in "$root"/usr/share/icons/hicolor/*x*/apps/mv48t-tool.png; do
    [ -f "$png" ] || continue
    folder=$(basename "$(dirname "$(dirname "$png")")")
    signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$png")
    [ "$signature" = 89504e470d0a1a0a ] || problem "$folder icon is not a PNG"
    [ "${width}x${height}" = "$folder" ] || problem "icon in $folder is ${width}x${height}"
done
svg=$root/usr/share/icons/hicolor/scalable/apps/mv48t-tool.svg
[ -f "$svg" ] && ! grep -q '<svg' "$svg" && problem "scalable icon is not an SVG"

# The desktop entry starts an installed program and names the installed icon.
desktop=$root/usr/share/applications/mv48t-tool.desktop
if [ -f "$desktop" ]; then
    entry() { sed -n "s/^$1=//p" "$desktop"; }
    [ "$(entry Type)" = Application ] || problem "desktop entry Type is '$(entry Type)'"
    [ "$(entry Name)" = "MV48-T Configuration Tool" ] || problem "desktop entry Name is '$(entry Name)'"
    [ "$(entry 'Name\[zh_CN\]')" = "MV48-T 调试软件" ] || problem "desktop entry Name[zh_CN] is '$(entry 'Name\[zh_CN\]')'"
    if [ -z "$(entry Comment)" ] || [ -z "$(entry 'Comment\[zh_CN\]')" ]; then
        problem "desktop entry lacks a Comment in both languages"
    fi
    exec_program=$(entry Exec | cut -d' ' -f1)
    [ -x "$root/usr/bin/$exec_program" ] || problem "desktop entry starts '$exec_program', not a packaged program"
    [ "$(entry Icon)" = mv48t-tool ] || problem "desktop entry Icon is '$(entry Icon)'"
    [ "$(entry Terminal)" = false ] || problem "desktop entry Terminal is '$(entry Terminal)'"
    entry Categories | grep -Eq '(^|;)(Utility|Development);' || problem "desktop entry Categories: '$(entry Categories)'"
    # Not even a hint (such as two main categories, which show the entry twice in a menu).
    if ! command -v desktop-file-validate >/dev/null; then
        problem "desktop-file-validate is missing: install desktop-file-utils"
    else
        validation=$(desktop-file-validate "$desktop" 2>&1) || problem "desktop-file-validate rejects the entry"
        [ -z "$validation" ] || problem "desktop-file-validate: $validation"
    fi
fi

# Man pages are gzip files that start with the page's title.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    [ -f "$page" ] || continue
    name=$(basename "$page" .1.gz)
    gzip -t "$page" 2>/dev/null || problem "$name.1.gz is not a gzip file"
    zcat "$page" 2>/dev/null | grep -q "^\.TH ${name^^} 1 " || problem "$name.1.gz has no title line for $name(1)"
done

# The changelog names this version, and the copyright file is in Debian's machine-readable form.
doc=$root/usr/share/doc/mv48t-tool
if [ -f "$doc/changelog.gz" ]; then
    first=$(zcat "$doc/changelog.gz" | head -n 1)
    [[ $first == "mv48t-tool ($version) "* ]] || problem "changelog begins with '$first'"
    zcat "$doc/changelog.gz" | grep -qF -- " -- $maintainer  " || problem "changelog entry is not signed by $maintainer"
fi
if [ -f "$doc/copyright" ]; then
    head -n 1 "$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        || problem "copyright file is not in the machine-readable form"
    grep -qxF 'License: Expat' "$doc/copyright" || problem "copyright file names no Expat licence"
fi

hardened=
grep -qx 'MV48T_HARDENING:BOOL=ON' "$build_dir/CMakeCache.txt" && hardened=hardened
bash "$(dirname "$0")/lint_deb.sh" "$deb" $hardened || problem "lintian"

if [ "$problems" -ne 0 ]; then
    echo "$problems fault(s) in $deb" >&2
    exit 1
fi
echo "$deb: fields, dependencies and contents as expected"
