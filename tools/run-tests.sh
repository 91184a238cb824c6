#!/usr/bin/env bash
# Runs every test through CTest without a display (Qt's offscreen platform).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
export QT_ENABLE_HIGHDPI_SCALING=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
