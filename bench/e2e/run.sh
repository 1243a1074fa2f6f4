#!/usr/bin/env bash
# The end-to-end benchmark in one command: installs what it needs, builds a
# Release build into build-bench/, and runs Tavelo against the plain FFmpeg
# and GStreamer pipelines on a private headless X screen (2 cores and
# unlimited). Arguments go to the benchmark (--changes N, --cores 2|all|both,
# --backend x11|gnome|both, --variant NAME=BINARY, --rate, --soak-minutes M;
# bench/e2e/README.md); --backend gnome or both also runs Tavelo and GStreamer
# (pipewiresrc on a screen cast) on a headless GNOME session (Mutter, PipeWire,
# Xwayland for the painting client), Mutter on the pipeline's cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh
mkdir -p build-bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVELO_BUILD_TESTS=ON \
  -DTAVELO_BUILD_BENCH=ON >build-bench/configure.log 2>&1 ||
  { cat build-bench/configure.log; exit 1; }
cmake --build build-bench -j"$(nproc)" --target tavelo tavelo_e2e_bench >build-bench/build.log 2>&1 ||
  { tail -40 build-bench/build.log; exit 1; }
exec build-bench/bench/e2e/tavelo_e2e_bench "$@"
