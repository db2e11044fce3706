# Shared by the entry points in scripts/: package set-up and configure/build helpers.
# shellcheck shell=bash
set -euo pipefail

KESTEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${KESTEL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Every Debian package the project builds, tests and benchmarks with.
KESTEL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspng-dev zlib1g-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  xvfb xauth python3 python3-pil
  openbox xdotool xclip x11-utils imagemagick
  xdotool desktop-file-utils shared-mime-info libxml2-utils xdg-utils libglib2.0-bin man-db file tmux
  zlib1g-dev
)

kestel_install_packages() {
  local missing=()
  for p in "${KESTEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# kestel_build DIR [cmake options...]: configure (once) and build everything into DIR.
kestel_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KESTEL_ROOT" -B "$dir" -G Ninja "$@"
  else
    cmake "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS"
}
