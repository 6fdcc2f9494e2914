#!/usr/bin/env bash
# Builds the web interface (when present) and the native programs.
# Default: the test build in build/ (tests and test-only switches compiled in).
# ZELK_BUILD_DIR and ZELK_TEST_HOOKS=OFF give the program build the run
# command uses, without tests and without test-only switches (automation).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache: paths under the checkout are hashed relative to it, so clones in
# other folders (CI) reuse the same cache entries.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ -f web/package.json ] && [ -d web/node_modules ]; then
  (cd web && npm run --silent build)
fi
dir="${ZELK_BUILD_DIR:-build}"
hooks="${ZELK_TEST_HOOKS:-ON}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${ZELK_BUILD_TYPE:-RelWithDebInfo}" \
  -DZELK_TEST_HOOKS="$hooks" -DZELK_BUILD_TESTS="$hooks" >/dev/null
ninja -C "$dir" "$@"
