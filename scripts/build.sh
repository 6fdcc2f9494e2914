#!/usr/bin/env bash
# Builds the web interface (when present) and the native programs into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache: paths under the checkout are hashed relative to it, so clones in
# other folders (CI) reuse the same cache entries.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ -f web/package.json ] && [ -d web/node_modules ]; then
  (cd web && npm run --silent build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${ZELK_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
ninja -C build "$@"
