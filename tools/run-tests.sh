#!/usr/bin/env bash
# Runs every test through CTest without a display (Qt's offscreen platform), then the
# same suite again built with AddressSanitizer and UndefinedBehaviorSanitizer, then every
# libFuzzer target for a bounded time.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
root=$PWD
export QT_QPA_PLATFORM=offscreen
export QT_ENABLE_HIGHDPI_SCALING=0
jobs=$(nproc)

echo "== tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== tests under ASan+UBSan"
asan=${ASAN_BUILD:-build-asan}
[ -f "$asan/build.ninja" ] ||
  cmake -S . -B "$asan" -G Ninja -DINKORY_SANITIZE=ON -DINKORY_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build "$asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=suppressions=$root/tools/sanitizers/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$jobs"

echo "== sharing engine and render pool thread tests under ThreadSanitizer"
# Only the engine's tests: they hand work to the main thread through a plain C++ loop, so
# every report speaks of our code (Debian's Qt is not built for ThreadSanitizer).
tsan=${TSAN_BUILD:-build-tsan}
[ -f "$tsan/build.ninja" ] ||
  cmake -S . -B "$tsan" -G Ninja -DINKORY_TSAN=ON -DINKORY_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$tsan" -j "$jobs" --target inkory_sharing_tests inkory_render_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "$tsan/tests/sharing/inkory_sharing_tests" --gtest_brief=1 \
  --gtest_filter='ShareRequest*:ShareReceiver*:ManagerTest.*:LinkShortener*:PutWithRetry*:GaiaProvider*'
# The render pool the blur and the pixelation share out their rows on.
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/render/inkory_render_tests" --gtest_brief=1 --gtest_filter='RenderPool*'

echo "== fuzzers"
fuzz=${FUZZ_BUILD:-build-fuzz}
[ -f "$fuzz/build.ninja" ] ||
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DINKORY_BUILD_FUZZ=ON \
    -DINKORY_BUILD_TESTS=OFF -DINKORY_BUILD_BENCH=OFF
cmake --build "$fuzz" -j "$jobs" --target inkory_fuzzers
tools/run-fuzz.sh "$fuzz"
