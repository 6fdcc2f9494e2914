#!/usr/bin/env bash
# Installs what is needed, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The program build: no tests, no test-only switches.
ZELK_BUILD_DIR=build-app ZELK_TEST_HOOKS=OFF bash scripts/build.sh
bash scripts/install-desktop-entry.sh build-app/bin/zelk
exec ./build-app/bin/zelk "$@"
