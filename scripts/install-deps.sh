#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Tavelo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libasio-dev libboost-dev qt6-base-dev
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
  # the software encoder, through its own API (a quantiser per frame)
  libx264-dev
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libxcb-randr0-dev libxcb-xtest0-dev libxcb-image0-dev libx11-dev libx11-xcb-dev
  # the GNOME backend: GDBus (GIO) for Mutter's services, PipeWire for the picture
  libglib2.0-dev libpipewire-0.3-dev
  # the window on Wayland: Qt's Wayland platform, and the probe of the session
  qt6-wayland libwayland-dev
  # a tray host (XEmbed) for the tray's tests and screenshots
  trayer
  # tests and run
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-apps xvfb
  ffmpeg procps libqt6svg6
  # a real adb server for the case of another account telling it to connect to us
  adb
  # a private network for the tests (`.ci/run`): ip brings its loopback up
  iproute2 slirp4netns
  # a headless GNOME session for the tests (and pw-cli, gdbus, gsettings)
  mutter pipewire pipewire-bin wireplumber dbus dbus-daemon libglib2.0-bin
  gsettings-desktop-schemas wev
  # the wlroots backend: sway's IPC answers in JSON, wlroots' protocols are
  # turned into C by wayland-scanner (libwayland-dev); a headless sway for the tests
  nlohmann-json3-dev sway swaybg
  # the benchmark paints on GNOME through Xwayland
  xwayland
  # the benchmark's sway row: its painting window speaks xdg-shell, and
  # wf-recorder is the plain pipeline on the same sway output
  wayland-protocols wf-recorder
  # the Debian package: cpack's dependency computation (dpkg-shlibdeps), the
  # metainfo check, and the clean Debian root its test installs it in
  dpkg-dev appstream mmdebstrap
  # the phone page's tests: a real headless browser, and Node for the page's
  # wire codec against the golden vectors
  chromium nodejs
  # the benchmark's GStreamer pipelines (pipewiresrc: the one on Mutter's screen cast)
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-pipewire
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
