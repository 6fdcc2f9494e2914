#!/usr/bin/env bash
# The include rules of the native layers (the CMake targets enforce them by
# compiling; this names the rule a file broke). A file may include the
# program's headers of its own folder and of the layers below it:
#   base/              base/
#   framework/         base/ framework/
#   platform/headless/ base/ framework/ platform/headless/
#   platform/linux/    base/ framework/ platform/linux/
#   platform/gtk/      base/ framework/ platform/gtk/   (main.cpp, the program's entry: any but tests/)
#   commands/          base/ framework/ platform/linux/ commands/
#   config/            base/ framework/ config/
#   lib/               base/ framework/ platform/headless/ platform/linux/ commands/ config/ lib/
# tests/, tools/ and fuzz/ stand above every layer.
set -euo pipefail
cd "$(dirname "$0")/../native"

allowed_for() {
  case "$1" in
    base/*) echo "base/|base" ;;
    framework/*) echo "framework/|base framework" ;;
    platform/gtk/main.cpp) echo "platform/gtk/main.cpp|base framework platform/headless platform/linux platform/gtk commands config lib" ;;
    platform/headless/*) echo "platform/headless/|base framework platform/headless" ;;
    platform/linux/*) echo "platform/linux/|base framework platform/linux" ;;
    platform/gtk/*) echo "platform/gtk/|base framework platform/gtk" ;;
    commands/*) echo "commands/|base framework platform/linux commands" ;;
    config/*) echo "config/|base framework config" ;;
    lib/*) echo "lib/|base framework platform/headless platform/linux commands config lib" ;;
    *) echo "|*" ;;
  esac
}

broken=0
while IFS=: read -r file line text; do
  rule=$(allowed_for "$file")
  allowed=${rule#*|}
  rule=${rule%%|*}
  [ "$allowed" = "*" ] && continue
  header=${text#*\"}
  header=${header%%\"*}
  case "$header" in */*) ;; *) continue ;; esac
  ok=0
  for layer in $allowed; do
    case "$header" in "$layer"/*) ok=1 ;; esac
  done
  if [ "$ok" = 0 ]; then
    echo "native/$file:$line: includes \"$header\": rule \"$rule\" allows only $allowed" >&2
    broken=1
  fi
done < <(grep -rnE '^\s*#\s*include\s+"' --include='*.h' --include='*.cpp' base framework platform commands config lib)

if [ "$broken" = 1 ]; then
  echo "include rules broken (see scripts/check-includes.sh for the layers)" >&2
  exit 1
fi
echo "include rules kept"
