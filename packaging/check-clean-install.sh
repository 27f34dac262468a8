#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 root file system, starts the tool under Xvfb
# and takes screenshots, then purges the package and checks that none of its files are left.
# Run as root, from anywhere:
#
#   packaging/check-clean-install.sh [--root DIR] [--fresh] [--screenshot FILE.png] [PACKAGE.deb]
#
#   PACKAGE.deb     default: build-release/mv48t-tool_*.deb, as ./package.sh makes it
#   --root DIR      where the test system lives (default /var/tmp/mv48t-clean-install). A pristine
#                   system made once by debootstrap is kept in DIR-base and copied to DIR on each
#                   run, so every run starts from a clean system.
#   --fresh         make DIR-base anew with debootstrap
#   --screenshot F  the main window (default ./mv48t-clean-install.png); the message box shown
#                   when no serial port exists goes to F with -message before .png
#
# Needs debootstrap and a Debian mirror (MV48T_MIRROR, default http://deb.debian.org/debian).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
root=/var/tmp/mv48t-clean-install
fresh=0
screenshot=$PWD/mv48t-clean-install.png
deb=
mirror=${MV48T_MIRROR:-http://deb.debian.org/debian}

while [ $# -gt 0 ]; do
    case $1 in
        --root) root=$2; shift 2 ;;
        --fresh) fresh=1; shift ;;
        --screenshot) screenshot=$2; shift 2 ;;
        -h | --help) sed -n '2,16s/^# \{0,1\}//p' "$0"; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) deb=$1; shift ;;
    esac
done
if [ -z "$deb" ]; then
    built=("$repo"/build-release/mv48t-tool_*.deb)
    deb=${built[0]}
    [ -f "$deb" ] || { echo "No package given and none in build-release/: run ./package.sh first." >&2; exit 2; }
fi
[ -f "$deb" ] || { echo "No such package: $deb" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "Run as root (debootstrap, mount and chroot need it)." >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "debootstrap is missing: apt-get install debootstrap" >&2; exit 2; }
root=$(realpath -m "$root")
base=$root-base
screenshot=$(realpath -m "$screenshot")
message_shot=${screenshot%.png}-message.png

step() { echo "== $*"; }
failures=()
check() { # check <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures+=("$what"); fi
}

# Nothing may stay mounted below the test system: removing it would reach into the host's /dev.
unmount_below() {
    local dir=$1 mountpoint
    while read -r mountpoint; do
        umount "$mountpoint" 2>/dev/null || umount -l "$mountpoint"
    done < <(awk -v prefix="$dir/" 'index($2, prefix) == 1 { print $2 }' /proc/self/mounts | sort -r)
}
trap 'unmount_below "$root"' EXIT

if [ "$fresh" = 1 ] || [ ! -f "$base/etc/debian_version" ]; then
    step "Making a minimal Debian 12 system in $base"
    unmount_below "$base"
    rm -rf --one-file-system "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror"
fi

step "Copying the clean system to $root"
unmount_below "$root"
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service may start inside the test system.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
# The system keeps the /dev that debootstrap made, not the host's: no serial devices, as on a
# machine without serial ports, and pseudo-terminals of its own.
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -sf pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
cp "$deb" "$root/tmp/"
package_file=/tmp/$(basename "$deb")

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }

step "Installing $(basename "$deb") with nothing but what it declares"
in_root apt-get update -q
in_root apt-get install -y -q --no-install-recommends "$package_file"
in_root dpkg -L mv48t-tool >"$root.files"

# Every library of the programs and of Qt's X11 platform plugin must have come with the package's
# dependencies, before the test tools below bring anything more.
missing_libraries() {
    local file
    for file in /usr/bin/mv48t-tool /usr/bin/mv48t-sim \
        $(in_root dpkg -L qt6-qpa-plugins | grep '/platforms/libqxcb\.so$'); do
        [ -e "$root$file" ] && in_root ldd "$file" | grep 'not found'
    done
    return 0
}
check "every library the programs and the X11 plugin load is installed" \
    test -z "$(missing_libraries)"
check "a CJK font is installed" \
    in_root sh -c 'dpkg -s fonts-arphic-uming >/dev/null 2>&1 || dpkg -s fonts-noto-cjk >/dev/null 2>&1'
check "mv48t-sim answers --help" in_root sh -c 'mv48t-sim --help >/dev/null'
check "mv48t-tool answers --help without a display" in_root sh -c 'env -u DISPLAY -u WAYLAND_DISPLAY mv48t-tool --help >/dev/null'

step "Installing the test tools: Xvfb, xauth, ImageMagick, xdotool"
in_root apt-get install -y -q --no-install-recommends xvfb xauth imagemagick xdotool

step "Starting mv48t-tool under Xvfb"
cat >"$root/tmp/show-tool.sh" <<'EOF'
#!/bin/sh
# Inside Xvfb: starts the tool, dismisses the box shown when no serial port exists, and takes
# screenshots of the box and of the main window. Prints what it found.
mv48t-tool >/tmp/tool.log 2>&1 &
tool=$!
first_window() { timeout "$1" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -n 1; }

box=$(first_window 15 '^警告$')
if [ -n "$box" ]; then
    echo "message box: found"
    sleep 0.5
    import -window root /tmp/message.png
    xdotool windowfocus --sync "$box" key Return
else
    echo "message box: not found"
fi
main=$(first_window 15 '^MV48-T')
if [ -n "$main" ]; then
    echo "main window: $(xdotool getwindowname "$main")"
    sleep 1
else
    echo "main window: not found"
fi
import -window root /tmp/main.png
if kill -0 "$tool" 2>/dev/null; then
    echo "tool: running"
    kill "$tool"
else
    echo "tool: exited"
fi
wait "$tool" 2>/dev/null
exit 0
EOF
chmod +x "$root/tmp/show-tool.sh"
rm -f "$root/tmp/message.png" "$root/tmp/main.png"
report=$(in_root timeout 120 xvfb-run -a -s '-screen 0 1280x1024x24' /tmp/show-tool.sh) || true
echo "$report"
sed 's/^/tool log: /' "$root/tmp/tool.log"
check "the message box appeared" grep -q '^message box: found' <<<"$report"
check "the main window appeared" grep -q '^main window: MV48-T' <<<"$report"
check "the tool was still running" grep -q '^tool: running' <<<"$report"
if [ -f "$root/tmp/message.png" ]; then cp "$root/tmp/message.png" "$message_shot"; echo "screenshot: $message_shot"; fi
if [ -f "$root/tmp/main.png" ]; then cp "$root/tmp/main.png" "$screenshot"; echo "screenshot: $screenshot"; fi

step "Purging mv48t-tool"
in_root apt-get purge -y -q mv48t-tool
# A file of the package must be gone; a folder of it may stay only while another package owns it.
leftovers() {
    local path
    while read -r path; do
        if [ -d "$root$path" ] && [ ! -L "$root$path" ]; then
            in_root dpkg -S "$path" >/dev/null 2>&1 || echo "$path"
        elif [ -e "$root$path" ] || [ -L "$root$path" ]; then
            echo "$path"
        fi
    done <"$root.files"
}
left=$(leftovers)
[ -z "$left" ] || echo "left behind: $left"
check "nothing of the package is left" test -z "$left"
check "dpkg has forgotten the package" sh -c "! chroot '$root' dpkg-query -W mv48t-tool >/dev/null 2>&1"

if [ ${#failures[@]} -ne 0 ]; then
    echo "CLEAN INSTALL CHECK FAILED: ${failures[*]}"
    exit 1
fi
echo "CLEAN INSTALL CHECK PASSED"
