#!/usr/bin/env bash
# Installs what is needed, builds everything (ccache is used when present)
# and runs every test suite, one section per suite. To add a suite, write a
# suite_<name> function below and add <name> to SUITES. ZELK_SUITES="native web"
# runs only the named suites.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

# Native: the layers' include rules, then every GoogleTest case through
# ctest (each case in its own process).
suite_native() {
  bash scripts/check-includes.sh
  (cd build && ctest --output-on-failure --timeout 300 -j"$(nproc)")
}

# Native under the address and undefined-behaviour sanitizers: a GTK-free
# build of its own in build-san/ (asserts on, ccache when present) and every
# ctest case there; the first finding ends that case's process and fails it.
suite_san() {
  CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 \
    cmake -S . -B build-san -G Ninja -DZELK_SANITIZE=ON -DZELK_BUILD_GTK=OFF >/dev/null
  CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 ninja -C build-san
  (cd build-san && ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_string_checks=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --output-on-failure --timeout 600 -j"$(nproc)")
}

# The web interface: lint, type check and unit tests.
suite_web() {
  [ -f web/package.json ] || return 0
  (cd web && npm run --silent test)
}

# The interface in Debian's Chromium (playwright-core, no downloaded browser)
# against the real native commands (the test build's headless runner), served
# on 127.0.0.1 by the tests themselves. It runs in a network namespace of its
# own (e2e/web/netns.sh): the page, the runners and the test servers meet on
# 127.0.0.1, and nothing the program tries can reach any other address.
suite_webui() {
  [ -f web/vitest.e2e.config.ts ] || return 0
  (cd web && ../e2e/web/netns.sh npm run --silent test:e2e)
}

# Fuzz targets (clang libFuzzer, own build folder): a short run of each from
# a copy of its seed corpus in build-fuzz/corpus/ (the inputs a run adds stay
# there, out of the source tree); crash inputs go to build-fuzz/artifacts/.
FUZZ_TARGETS=(
  # target               corpus     max_len
  "fuzz_sql_sandbox      sql        4096"
  "fuzz_encoding         encoding   512"
  "fuzz_plugin_manifest  manifest   65536"
  "fuzz_html_text        html       8192"
  "fuzz_rtf_text         rtf        8192"
  "fuzz_text_decode      decode     8192"
  "fuzz_xml_events       xml        8192"
)
suite_fuzz() {
  cmake -S native/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
  ninja -C build-fuzz
  mkdir -p build-fuzz/corpus build-fuzz/artifacts
  local rc=0 row target corpus max_len
  for row in "${FUZZ_TARGETS[@]}"; do
    read -r target corpus max_len <<<"$row"
    rm -rf "build-fuzz/corpus/$corpus"
    cp -r "native/fuzz/corpus/$corpus" "build-fuzz/corpus/$corpus"
    "build-fuzz/$target" -max_total_time="${ZELK_FUZZ_SECONDS:-20}" -max_len="$max_len" \
      -artifact_prefix=build-fuzz/artifacts/ "build-fuzz/corpus/$corpus" || rc=$?
  done
  return $rc
}

# End-to-end: the real program and the page, when the suite exists.
suite_e2e() {
  [ -x e2e/run.sh ] || return 0
  e2e/run.sh
}

# san is not in the default run: its cold build takes about an hour on two
# cores, which would bring a clean run close to CI's limit. ZELK_SUITES="san"
# (or "native san ...") runs it.
SUITES=(native fuzz web webui e2e)
[ -n "${ZELK_SUITES:-}" ] && read -r -a SUITES <<<"$ZELK_SUITES"

# Each suite's output also goes to build/test-logs/<suite>.log, so that the
# lines naming a failure can be shown again at the end, where a reader of
# only the last part of a long run still sees them.
mkdir -p build/test-logs
failed=()
for s in "${SUITES[@]}"; do
  echo "=== suite: $s"
  start=$SECONDS
  if ( set -o pipefail; "suite_$s" 2>&1 | tee "build/test-logs/$s.log" ); then
    echo "=== suite $s passed in $((SECONDS - start)) s"
  else
    echo "=== suite $s FAILED after $((SECONDS - start)) s"
    failed+=("$s")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  for s in "${failed[@]}"; do
    echo "=== what failed in suite $s (from build/test-logs/$s.log)"
    sed 's/\x1b\[[0-9;]*m//g' "build/test-logs/$s.log" \
      | grep -E -A12 '^ *(FAIL|×|✗) |error TS[0-9]|[0-9]+ problems? \(|FAILED|^[0-9]+% tests passed|failed$|Unhandled (Error|Rejection)|Errors +[0-9]+ errors?' | head -200 || true
  done
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
