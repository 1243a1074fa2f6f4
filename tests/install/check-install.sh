#!/usr/bin/env bash
# Checks that the build installs like a Linux desktop program.
#
#   check-install.sh BUILD_DIR
# Installs the build into a fresh prefix: both programs in bin/, the desktop
# entry in share/applications, the icon in the hicolor theme, the AppStream
# metainfo in share/metainfo (valid to appstreamcli), and the installed tavelo
# answering --version. Removes the prefix.
#
#   check-install.sh --package BUILD_DIR VERSION
# Makes the Debian package with `cpack -G DEB`, checks its fields (dpkg-deb -f)
# and file list (dpkg-deb -c), then installs it with apt in a clean Debian 12
# root made for the test (mmdebstrap, essential packages and apt only, from
# the Debian mirror), where apt must pull its dependencies; there tavelo
# answers --version, its desktop entry and icons are in place, and a purge
# leaves none of its files. The root is deleted at the end.
# Packages already in this machine's apt cache are hard-linked into the
# root's cache, so apt downloads only what is not there yet.
set -euo pipefail
fail() { echo "check-install: $*" >&2; exit 1; }

ICON_SIZES=(16 32 48 64 128 256)
METAINFO=share/metainfo/com.orvanta.tavelo.metainfo.xml

# The desktop entry, the icons and the metainfo under `$1` (a prefix).
check_desktop_files() {
  local prefix=$1
  local entry=$prefix/share/applications/tavelo.desktop
  [[ -f $entry ]] || fail "share/applications/tavelo.desktop is missing"
  head -n1 "$entry" | grep -qx '\[Desktop Entry\]' || fail "the entry does not start with its group"
  for line in 'Type=Application' 'Name=Tavelo' 'Exec=tavelo' 'Icon=tavelo' 'Terminal=false'; do
    grep -qx "$line" "$entry" || fail "the entry has no $line"
  done
  for size in "${ICON_SIZES[@]}"; do
    local icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tavelo.png
    [[ -f $icon ]] || fail "the ${size}x${size} icon is missing"
    # The PNG signature, then the IHDR width.
    [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
      fail "the ${size}x${size} icon is not a PNG"
    local width=$((16#$(dd if="$icon" bs=1 skip=16 count=4 2>/dev/null | od -An -tx1 | tr -d ' \n')))
    [[ $width == "$size" ]] || fail "the ${size}x${size} icon is $width wide"
  done
  [[ -f $prefix/$METAINFO ]] || fail "$METAINFO is missing"
}

check_prefix_install() {
  local build=$1
  prefix=$(mktemp -d /tmp/tavelo-install-XXXXXX)
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$build" --prefix "$prefix" >/dev/null
  for program in tavelo tavelo-phone; do
    [[ -x $prefix/bin/$program ]] || fail "bin/$program is missing"
  done
  check_desktop_files "$prefix"
  appstreamcli validate --no-net --strict "$prefix/$METAINFO" >&2 ||
    fail "appstreamcli does not accept the metainfo"
  "$prefix/bin/tavelo" --version | grep -q '^tavelo ' || fail "the installed tavelo does not run"
  echo "check-install: ok ($prefix)"
}

# Runs inside mmdebstrap as its customize hook, with the new root as `$1`,
# the package's file name as `$2` (already copied into the root's /tmp) and
# its version as `$3`. Recommendations (adb and what it pulls) are left out:
# what is checked is that the package's own dependencies suffice.
in_root() {
  local root=$1 deb=$2 version=$3
  local in=(chroot "$root")
  "${in[@]}" dpkg-query -W libqt6widgets6 >/dev/null 2>&1 &&
    fail "the clean root already has Qt: nothing would be pulled"
  "${in[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "/tmp/$deb" >"$root/tmp/apt-install.log" 2>&1 ||
    { tail -n 30 "$root/tmp/apt-install.log" >&2; fail "apt could not install the package"; }
  local pulled
  pulled=$(grep -c '^Setting up ' "$root/tmp/apt-install.log" || true)
  "${in[@]}" dpkg-query -W libqt6widgets6 libavcodec59 >/dev/null ||
    fail "apt did not pull the libraries tavelo links"
  local answer
  answer=$("${in[@]}" tavelo --version) || fail "tavelo --version failed in the clean root"
  [[ $answer == "tavelo $version" ]] || fail "tavelo --version said '$answer'"
  check_desktop_files "$root/usr"
  local files
  files=$("${in[@]}" dpkg-query -L tavelo | while read -r f; do
    [[ -f $root$f ]] && echo "$f"; done)
  "${in[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tavelo >/dev/null ||
    fail "apt could not remove the package"
  "${in[@]}" dpkg-query -W -f='${Status}\n' tavelo 2>/dev/null | grep -q ' installed$' &&
    fail "tavelo is still installed after the purge"
  local left=()
  for f in $files; do [[ -e $root$f ]] && left+=("$f"); done
  ((${#left[@]} == 0)) || fail "the purge left ${left[*]}"
  echo "check-install: in a clean Debian 12 root apt installed tavelo with $pulled packages," \
    "it answered '$answer', and the purge removed its $(wc -w <<<"$files") files"
}

# The root may still have the host's /dev, /proc and /sys mounted in it when
# the test is stopped halfway: those are let go first, and the removal never
# crosses into another file system.
remove_folder() {
  findmnt -rn -o TARGET | grep "^$1/" | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
  rm -rf --one-file-system "$1"
}
remove_work() { remove_folder "$work"; }

# shellcheck source=scripts/process-start-time.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-start-time.sh"

# The work folder is named after this process (pid and start time), so that
# the folder of a run that was killed (a timeout's SIGKILL runs no trap), a
# root of more than a gigabyte, is removed by the next run rather than left
# in /tmp for good. A folder whose owner still runs is another run's.
sweep_dead_runs() {
  local dir name pid start
  for dir in /tmp/tavelo-package-*-*-*/; do
    [[ -d $dir && -O $dir ]] || continue
    name=${dir%/}
    name=${name#/tmp/tavelo-package-}
    pid=${name%%-*}
    start=${name#*-}
    start=${start%%-*}
    [[ $pid =~ ^[0-9]+$ && $start =~ ^[0-9]+$ ]] || continue
    [[ $(start_time "$pid") == "$start" ]] && continue
    echo "check-install: removing what a stopped run left: ${dir%/}"
    remove_folder "${dir%/}"
  done
}

check_package() {
  local build=$1 version=$2
  sweep_dead_runs
  work=$(mktemp -d "/tmp/tavelo-package-$$-$(start_time $$)-XXXXXX")
  trap remove_work EXIT
  local started=$SECONDS
  (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
  local deb=tavelo_${version}_amd64.deb
  [[ -f $work/out/$deb ]] || fail "cpack made no $deb: $(ls "$work/out")"
  local path=$work/out/$deb
  echo "check-install: cpack took $((SECONDS - started)) s"

  field() { dpkg-deb -f "$path" "$1"; }
  [[ $(field Package) == tavelo ]] || fail "Package is '$(field Package)'"
  [[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
  [[ $(field Architecture) == amd64 ]] || fail "Architecture is '$(field Architecture)'"
  [[ -n $(field Maintainer) ]] || fail "no Maintainer"
  [[ -n $(field Description) ]] || fail "no Description"
  [[ $(field Recommends) == adb ]] || fail "Recommends is '$(field Recommends)', not adb"
  local depends
  depends=$(field Depends)
  # Computed from what the programs link (a hand-kept list would have none
  # of these version bounds), plus the Wayland plugin that nothing links.
  for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libavcodec59 libswscale6 \
    libxcb1 libpipewire-0.3-0 qt6-wayland; do
    sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends" | grep -Fqx "$lib" ||
      fail "Depends has no $lib: $depends"
  done
  grep -q "libc6 (>= " <<<"$depends" || fail "Depends has no version bound on libc6: $depends"

  local list
  list=$(dpkg-deb -c "$path" | awk '{print $6}')
  for f in ./usr/bin/tavelo ./usr/bin/tavelo-phone ./usr/share/applications/tavelo.desktop \
    "./usr/$METAINFO"; do
    grep -qx "$f" <<<"$list" || fail "the package has no $f"
  done
  for size in "${ICON_SIZES[@]}"; do
    grep -qx "./usr/share/icons/hicolor/${size}x${size}/apps/tavelo.png" <<<"$list" ||
      fail "the package has no ${size}x${size} icon"
  done
  local outside
  outside=$(grep -v '^\./$' <<<"$list" | grep -v '^\./usr/' || true)
  [[ -z $outside ]] || fail "the package puts files outside /usr: $outside"
  mkdir "$work/files"
  dpkg-deb -x "$path" "$work/files"
  appstreamcli validate --no-net --strict "$work/files/usr/$METAINFO" >&2 ||
    fail "appstreamcli does not accept the packaged metainfo"

  # The clean root: the suites this machine's apt uses, from Debian's mirror.
  local mirror=http://deb.debian.org/debian security=http://deb.debian.org/debian-security
  started=$SECONDS
  # The mirror is the network's: a fetch that fails (the machine busy, a
  # mirror between syncs, which was seen to last about five minutes) is tried
  # again, later each time, for about eight minutes before it counts.
  local try waits=(5 30 60 120 240)
  for try in 1 2 3 4 5 6; do
    rm -rf --one-file-system "$work/root"
    if make_root "$path" "$deb" "$version" "$mirror" "$security"; then break; fi
    if ((try == 6)) || ! grep -q "apt-get update" "$work/mmdebstrap.log"; then
      tail -n 40 "$work/mmdebstrap.log" >&2
      fail "the clean root could not be made or the package failed in it (network to $mirror?)"
    fi
    echo "check-install: Debian's mirror did not answer in full (try $try of 6); again in ${waits[try - 1]} s"
    sleep "${waits[try - 1]}"
  done
  grep '^check-install:' "$work/mmdebstrap.log" || true
  echo "check-install: package ok: $deb, $(stat -c %s "$path") bytes; the root took $((SECONDS - started)) s"
}

# A clean bookworm root from the mirror, with the package installed, run and
# removed in it by the customize hook (--in-root below).
make_root() {  # path, deb, version, mirror, security
  local path=$1 deb=$2 version=$3 mirror=$4 security=$5
  mmdebstrap --variant=apt --quiet \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
    --setup-hook='ln /var/cache/apt/archives/*.deb "$1/var/cache/apt/archives/" 2>/dev/null || true' \
    --customize-hook="cp '$path' \"\$1/tmp/\"" \
    --customize-hook="'$0' --in-root \"\$1\" '$deb' '$version'" \
    bookworm "$work/root" \
    "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
    "deb $security bookworm-security main" >"$work/mmdebstrap.log" 2>&1
}

case ${1:-} in
  --package) check_package "$2" "$3" ;;
  --in-root) in_root "$2" "$3" "$4" ;;
  *) check_prefix_install "$1" ;;
esac
