#!/usr/bin/env bash
# Cross-compiles the three programs and the test tools into build/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VOK_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
