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
# The web interface is built again only when what it is built from changed:
# its sources, pages, settings, locked packages, the development
# marketplace's package sources (built with it) or the VITE_ build settings
# (a digest of them is kept under node_modules, dropped while a build runs).
web_inputs_digest() {
  {
    (cd web && find src public index.html sandbox.html package.json package-lock.json vite.config.ts tsconfig.json \
        .env .env.* ../marketplace/packages -path '../marketplace/packages/*/dist' -prune -o -type f -print 2>/dev/null || true) \
      | LC_ALL=C sort | (cd web && xargs -r -d '\n' sha256sum)
    env | LC_ALL=C sort | { grep '^VITE_' || true; }
  } | sha256sum | cut -d' ' -f1
}
# Every marketplace package with sources has its built code.
packages_built() {
  local f
  for f in marketplace/packages/*/src/index.ts; do
    [ -e "$f" ] || continue
    [ -f "${f%/src/index.ts}/dist/index.js" ] || return 1
  done
}
if [ -f web/package.json ] && [ -d web/node_modules ]; then
  digest="$(web_inputs_digest)" kept=web/node_modules/.zelk-dist-digest
  if [ ! -f web/dist/index.html ] || ! packages_built || [ "$(cat "$kept" 2>/dev/null)" != "$digest" ]; then
    rm -f "$kept"
    (cd web && npm run --silent build)
    echo "$digest" > "$kept"
  else
    echo "web interface unchanged since its last build"
  fi
fi
dir="${ZELK_BUILD_DIR:-build}"
hooks="${ZELK_TEST_HOOKS:-ON}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${ZELK_BUILD_TYPE:-RelWithDebInfo}" \
  -DZELK_TEST_HOOKS="$hooks" -DZELK_BUILD_TESTS="$hooks" >/dev/null
ninja -C "$dir" "$@"
