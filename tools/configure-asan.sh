#!/usr/bin/env bash
# Configures the sanitizer tree: clang with AddressSanitizer and UndefinedBehaviorSanitizer
# over the whole program and its tests, plus the libFuzzer targets, whose libraries carry
# the fuzzers' coverage hooks (the tests link them too; the hooks only count).
set -euo pipefail
tree=${1:-build-asan}
cd "$(dirname "$0")/.."
# A tree configured otherwise (an older gcc sanitizer tree) is made anew.
if [ -f "$tree/build.ninja" ]; then
  if grep -q '^CMAKE_CXX_COMPILER:.*clang' "$tree/CMakeCache.txt" &&
     grep -q '^INKORY_BUILD_FUZZ:BOOL=ON' "$tree/CMakeCache.txt"; then
    exit 0
  fi
  rm -rf "$tree"
fi
CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja -DINKORY_SANITIZE=ON -DINKORY_BUILD_FUZZ=ON \
  -DINKORY_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
