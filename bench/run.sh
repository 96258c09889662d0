#!/usr/bin/env bash
# The benchmark: builds what it runs, then packs and runs generated inputs
# under Wine and prints one table (see bench/README.md).
#   bash bench/run.sh [--quick] [--reps N] [--keep] [--prepare] [--scratch DIR]
# VOK_BUILD chooses the build directory (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
export VOK_BUILD=${VOK_BUILD:-$PWD/build}
if [ ! -f "$VOK_BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$VOK_BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(vok php_standin ref_pack ref_run launch_only launcher)
[ -f packer/CMakeLists.txt ] && targets+=(pkvok)
cmake --build "$VOK_BUILD" -j "$(nproc)" --target "${targets[@]}" >/dev/null
exec /usr/bin/python3 bench/bench.py "$@"
