#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, fetches the pinned SQLCipher
# sources and builds everything into build/. Idempotent; fast when nothing
# changed. Run as root (or with sudo available) on a fresh machine.
# VELTRANO_FETCH_ONLY=1 stops after the packages are fetched (for a build
# without network afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates curl
  libboost1.81-dev libssl-dev openssl libsodium-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libhowardhinnant-date-dev libcurl4-openssl-dev zlib1g-dev libbrotli-dev libzstd-dev
  libnghttp2-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  nodejs npm
  oathtool python3 python3-nacl sqlite3 nghttp2-client wrk nginx-light xxd procps
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev xvfb xauth imagemagick libnss3-tools
  libnotify-dev minisign dbus
  chromium
  fonts-liberation2 python3-fonttools poppler-utils
  # The symbols of the interface's fixed texts (⏳, 🔥, 📋, ⏱) in both engines.
  fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node and npm may come from elsewhere (nodesource, nvm); accept them if present
    if { [ "$p" = nodejs ] && command -v node >/dev/null; } || { [ "$p" = npm ] && command -v npm >/dev/null; }; then
      continue
    fi
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installiere Pakete: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Pinned SQLCipher amalgamation (integrity-checked by npm from the lockfile).
SQLC="$ROOT/third_party/sqlcipher"
stamp="$SQLC/node_modules/.lock-stamp"
if [ ! -f "$stamp" ] || ! cmp -s "$SQLC/package-lock.json" "$stamp"; then
  (cd "$SQLC" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$SQLC/package-lock.json" "$stamp"
fi

# The web interface's pinned packages; its end-to-end tests drive Debian's
# Chromium, never a downloaded browser.
UI="$ROOT/desktop/ui"
ui_stamp="$UI/node_modules/.lock-stamp"
if [ ! -f "$ui_stamp" ] || ! cmp -s "$UI/package-lock.json" "$ui_stamp"; then
  (cd "$UI" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$UI/package-lock.json" "$ui_stamp"
fi

[ "${VELTRANO_FETCH_ONLY:-}" = 1 ] && exit 0

BUILD="${VELTRANO_BUILD_DIR:-$ROOT/build}"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$BUILD" -j "$jobs" "$@"
