#!/usr/bin/env bash
# Cross-compiles the three programs and the test tools into build/bin
# (VOK_BUILD elsewhere; VOK_WERROR=ON makes compiler warnings errors).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VOK_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVOK_WERROR="${VOK_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)"
