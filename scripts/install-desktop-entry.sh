#!/usr/bin/env bash
# Registers the program for this user: a desktop entry in the applications
# folder that declares it the handler of `zelk:` links (x-scheme-handler/zelk),
# so that opening such a link starts the program or hands the link to the
# running one, and the program's icon in the user's icon theme, which the
# entry names.
set -euo pipefail
exe="$(realpath "${1:-build/bin/zelk}")"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$data/icons/hicolor/scalable/apps"
mkdir -p "$apps" "$icons"
icon_tmp="$(mktemp "$icons/.app.zelk.desktop.svg.XXXXXX")"
cp "$(dirname "$0")/../web/public/zelk.svg" "$icon_tmp"
chmod 0644 "$icon_tmp"
mv -f "$icon_tmp" "$icons/app.zelk.desktop.svg"
# Exec quoting: inside double quotes escape " ` $ and \, double a literal %,
# then escape backslashes once more for the key file.
quoted="$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')"
tmp="$(mktemp "$apps/.zelk.desktop.XXXXXX")"
cat > "$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Version=1.0
Name=Zelk
Comment=Personal workspace
Icon=app.zelk.desktop
Exec="$quoted" %u
Terminal=false
Categories=Office;
MimeType=x-scheme-handler/zelk;
ENTRY
chmod 0644 "$tmp"
mv -f "$tmp" "$apps/zelk.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" >/dev/null 2>&1 || true
command -v xdg-mime >/dev/null && xdg-mime default zelk.desktop x-scheme-handler/zelk >/dev/null 2>&1 || true
