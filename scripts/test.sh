#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
# The web interface: lint, type check and unit tests.
if [ -f web/package.json ]; then
  (cd web && npm run --silent test)
fi
