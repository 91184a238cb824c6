#!/usr/bin/env bash
# Runs every test through CTest without a display (Qt's offscreen platform); then the same
# suite again built with clang's AddressSanitizer and UndefinedBehaviorSanitizer, in a tree
# that also builds the libFuzzer targets, which then run for a bounded time each; then the
# engine's and the render pool's thread tests under ThreadSanitizer.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
root=$PWD
export QT_QPA_PLATFORM=offscreen
export QT_ENABLE_HIGHDPI_SCALING=0
jobs=$(nproc)
stage_start=$SECONDS
stage() {
  [ -z "${stage_name:-}" ] || echo "== $stage_name took $((SECONDS - stage_start)) s"
  stage_name=$1
  stage_start=$SECONDS
  echo "== $1"
}

# Runs a test executable outside CTest under a limit of its own, <seconds> for the whole
# executable: a hang is stopped and named by the test it was in, the last one started.
# Shows what --gtest_brief would: failures, sanitizer reports and the totals.
run_bounded() {
  local seconds=$1 log status=0
  shift
  log=$(mktemp)
  timeout --kill-after=30 "$seconds" "$@" 2>&1 | tee "$log" |
    sed -u -e '/^\[ RUN      \]/d' -e '/^\[       OK \]/d' -e '/^\[----------\]/d' || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "== stopped after $seconds s in: $(grep '^\[ RUN      \]' "$log" | tail -n 1)" >&2
  fi
  rm -f "$log"
  return "$status"
}

stage "tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

stage "build with ASan+UBSan (clang), fuzzers included"
asan=${ASAN_BUILD:-build-asan}
tools/configure-asan.sh "$asan"
cmake --build "$asan" -j "$jobs"

stage "tests under ASan+UBSan"
# use_tls=0: LeakSanitizer then takes no thread-local storage as a root. Its walk over the
# dynamic TLS blocks of libraries loaded at run time (Qt's image-format plugins) can read a
# stale block and crash the whole check at exit. Leaving TLS out can only add reports,
# never hide a leak, so leak checking stays whole.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS=use_tls=0:suppressions=$root/tools/sanitizers/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$jobs" -LE built_elsewhere

stage "fuzzers"
tools/run-fuzz.sh "$asan"

stage "sharing engine and render pool thread tests under ThreadSanitizer"
# Only the engine's tests: they hand work to the main thread through a plain C++ loop, so
# every report speaks of our code (Debian's Qt is not built for ThreadSanitizer).
tsan=${TSAN_BUILD:-build-tsan}
[ -f "$tsan/build.ninja" ] ||
  cmake -S . -B "$tsan" -G Ninja -DINKORY_TSAN=ON -DINKORY_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$tsan" -j "$jobs" --target inkory_sharing_tests inkory_render_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_bounded 600 "$tsan/tests/sharing/inkory_sharing_tests" \
  --gtest_filter='ShareRequest*:ShareReceiver*:ManagerTest.*:HistoryNumbers.*:LinkShortener*:PutWithRetry*:GaiaProvider*'
# The render pool the blur and the pixelation share out their rows on.
TSAN_OPTIONS=halt_on_error=1 run_bounded 300 "$tsan/tests/render/inkory_render_tests" --gtest_filter='RenderPool*'
stage "done"
