#!/usr/bin/env bash
# Installs every Debian package the build, the program, the tests, the benchmarks
# and the fuzzers need. Packages already present are skipped; nothing is done
# when everything is installed.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config
  liballegro4-dev libloadpng4-dev libpng-dev libsndfile1-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-apps x11-utils imagemagick sox
  tmux d52 python3
  clang libclang-rt-dev
  valgrind
  dpkg-dev file man-db   # packaging (dpkg-shlibdeps; cpack runs file), manual-page checks
  lintian                # the package checked as Debian checks its own
  retroarch-dev retroarch dbus   # the libretro core: the API header, the frontend, its session bus
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
