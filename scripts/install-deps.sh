#!/usr/bin/env bash
# Installs every Debian package and npm package that building, running and
# testing Zelk needs. Idempotent: quiet and quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
  # native core
  libsqlite3-dev sqlite3 nlohmann-json3-dev libssl-dev libargon2-dev argon2
  libcurl4-openssl-dev libzip-dev zipcmp zip unzip libpugixml-dev libpoppler-cpp-dev libicu-dev
  libbrotli-dev libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libarchive-dev libhowardhinnant-date-dev tzdata
  # Linux shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libsecret-1-dev
  # the SVG loader the window and the tray read the program's icon with
  librsvg2-common
  # the web view's process sandbox, software rendering, a font and colour emoji
  bubblewrap xdg-dbus-proxy libgl1-mesa-dri fonts-dejavu-core fonts-noto-color-emoji
  # the thumbnail renderer: pictures (with WebP, HEIC/HEIF and AVIF), PNG output, video frames
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader heif-gdk-pixbuf libavif-gdk-pixbuf libpng-dev ffmpegthumbnailer
  # the web view's decoders for H.264 and AAC (MP4 video and audio in the files preview)
  gstreamer1.0-libav
  # archives, keyring and desktop integration used at run time and in tests
  libarchive-tools gnome-keyring dbus dbus-x11 xdg-utils desktop-file-utils
  # end-to-end tests
  xvfb xauth xdotool x11-utils webkit2gtk-driver chromium chromium-driver imagemagick python3
  # a peer vCard reader and writer for the contacts tests
  python3-vobject
  # the stand-in desktop notification service of the end-to-end tests
  python3-dbus python3-gi
  # a peer iCalendar reader and writer for the calendar tests
  python3-icalendar
  # a peer signer of update packages for the updater tests
  minisign
  # network tests: namespaces, throwaway certificates
  iproute2 openssl
  # a FAT file system image for the save tests (a drive without permission bits)
  dosfstools
  # mail and OAuth tests: a real SMTP server and OAuth provider on loopback
  python3-aiosmtpd python3-oauthlib
  # a peer AES-GCM and Argon2 for the share link and sync key tests
  python3-cryptography python3-argon2
  # web build
  nodejs npm
)

# A machine that already has Node.js and npm (perhaps newer ones from
# elsewhere) keeps them.
have_node=0
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 && have_node=1

missing=()
for p in "${PACKAGES[@]}"; do
  if [ "$have_node" = 1 ] && { [ "$p" = nodejs ] || [ "$p" = npm ]; }; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The web build (Vite 7) needs Node.js 20.19 or later; Debian 12's own nodejs
# is 18, so a machine without a newer Node.js gets a clear message.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' 2>/dev/null; then
  echo "Node.js 20.19 or later is needed for the web build (found: $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi

if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.zelk-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    cp web/package-lock.json "$stamp"
  fi
fi
