#!/usr/bin/env bash
# Retakes the pictures in this folder: the main window's, and the tray's and
# menus' (with Debian's trayer as the tray host, on a dark and a light panel),
# each suite on its own headless X server.
# Usage: docs/screenshots/regenerate.sh [build-dir]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ui_qt_x11_tests ui_qt_tray_tests
TAVELO_SCREENSHOT_DIR="$here" "$build/tests/ui/qt/ui_qt_x11_tests" \
  --gtest_filter='Screenshots.*'
TAVELO_SCREENSHOT_DIR="$here" "$build/tests/ui/qt/ui_qt_tray_tests" \
  --gtest_filter='*Pictures*'
