#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that it looks like a Linux
# desktop program: both programs in bin/, the desktop entry in
# share/applications, the icon in the hicolor theme, and the installed tavelo
# answering --version. Removes the prefix.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/tavelo-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in tavelo tavelo-phone; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is missing"
done
entry=$prefix/share/applications/tavelo.desktop
[[ -f $entry ]] || fail "share/applications/tavelo.desktop is missing"
head -n1 "$entry" | grep -qx '\[Desktop Entry\]' || fail "the entry does not start with its group"
for line in 'Type=Application' 'Name=Tavelo' 'Exec=tavelo' 'Icon=tavelo' 'Terminal=false'; do
  grep -qx "$line" "$entry" || fail "the entry has no $line"
done
for size in 16 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tavelo.png
  [[ -f $icon ]] || fail "the ${size}x${size} icon is missing"
  # The PNG signature, then the IHDR width and height.
  [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "the ${size}x${size} icon is not a PNG"
  width=$((16#$(dd if="$icon" bs=1 skip=16 count=4 2>/dev/null | od -An -tx1 | tr -d ' \n')))
  [[ $width == "$size" ]] || fail "the ${size}x${size} icon is $width wide"
done
"$prefix/bin/tavelo" --version | grep -q '^tavelo ' || fail "the installed tavelo does not run"
echo "check-install: ok ($prefix)"
