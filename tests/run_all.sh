#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests through CTest under
# Wine, then the end-to-end tests of the real programs.
set -euo pipefail
cd "$(dirname "$0")/.."
export VOK_BUILD=${VOK_BUILD:-$PWD/build}
bash scripts/build.sh
(cd "$VOK_BUILD" && ctest --output-on-failure -j "$(nproc)")
# The demo test must not rebuild under the running tests.
VOK_SKIP_BUILD=1 /usr/bin/python3 -m pytest -q -n "$(( $(nproc) < 8 ? $(nproc) : 8 ))" tests/e2e
