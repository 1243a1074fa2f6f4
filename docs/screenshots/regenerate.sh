#!/usr/bin/env bash
# Retakes the main window's pictures in this folder: builds the screenshot
# test and runs it on its own headless X server.
# Usage: docs/screenshots/regenerate.sh [build-dir]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ui_qt_x11_tests
TAVELO_SCREENSHOT_DIR="$here" "$build/tests/ui/qt/ui_qt_x11_tests" \
  --gtest_filter='Screenshots.*'
