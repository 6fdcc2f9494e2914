#!/usr/bin/env bash
# End-to-end tests. The desktop program: the real binary under Xvfb, driven
# through WebKitWebDriver on 127.0.0.1, inside a private session bus that
# ends with it (so no bus daemon outlives the run).
set -euo pipefail
cd "$(dirname "$0")/.."
dbus-run-session -- python3 e2e/shell_e2e.py "$@"
