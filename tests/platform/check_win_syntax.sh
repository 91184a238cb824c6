#!/usr/bin/env bash
# Compile-checks every Windows source of the platform seams with the mingw-w64 cross
# compiler (syntax and warnings only: nothing here can run them).
#   check_win_syntax.sh <source root>
# Exits 77 (a skip for CTest) when the cross compiler is not installed.
set -euo pipefail
src=${1:?usage: $0 <source root>}
compiler=${INKORY_MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$compiler" >/dev/null; then
  echo "SKIPPED: $compiler is not installed (Debian package mingw-w64, tools/debian-packages.txt)"
  exit 77
fi
shopt -s nullglob
files=("$src"/src/platform/win/*.cpp)
if [ ${#files[@]} -eq 0 ]; then
  echo "no Windows sources under $src/src/platform/win" >&2
  exit 1
fi
failed=0
for file in "${files[@]}"; do
  if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$src/src" "$file"; then
    echo "ok: ${file#"$src"/}"
  else
    echo "FAILED: ${file#"$src"/}"
    failed=1
  fi
done
exit "$failed"
