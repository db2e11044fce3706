# Shared by the entry points in scripts/: package set-up and configure/build helpers.
# shellcheck shell=bash
set -euo pipefail

KESTEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${KESTEL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Every Debian package the project builds, tests and benchmarks with.
KESTEL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev qtbase5-dev python3-pyqt5 python3-pyqt6 python3-gi
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspng-dev zlib1g-dev nlohmann-json3-dev libgif-dev
  clang libclang-rt-14-dev
  xvfb xauth python3 python3-pil deutex freedoom
  openbox xdotool xclip x11-utils imagemagick
  xdotool desktop-file-utils shared-mime-info libxml2-utils xdg-utils libglib2.0-bin man-db file tmux
  dpkg-dev lintian bash-completion libgdk-pixbuf-2.0-dev gir1.2-gdkpixbuf-2.0 libgdk-pixbuf2.0-bin
  zlib1g-dev
  scummvm-data
  gimp libgimp2.0-dev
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

# far2l (for the test that drives it in tmux) is in Debian 12 only in bookworm-backports: add
# that source when it is missing and install far2l from it. Best effort: where the archive
# cannot be reached, the far2l test skips and says why.
kestel_install_far2l() {
  command -v far2l >/dev/null && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  local suite=
  if [ -r /etc/os-release ]; then
    suite=$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}") || true
  fi
  if [ "$suite" = bookworm ]; then
    local list=/etc/apt/sources.list.d/kestel-backports.sources
    local update=(-o Acquire::http::Timeout=20)
    if ! grep -rqsE --include='*.list' --include='*.sources' '^[^#]*bookworm-backports' \
      /etc/apt/sources.list /etc/apt/sources.list.d/; then
      printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
        'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
        "${sudo[@]}" tee "$list" >/dev/null || return 0
    fi
    # Our own source alone is refreshed: the other indexes are as kestel_install_packages left them.
    [ -f "$list" ] && update+=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0)
    "${sudo[@]}" apt-get update -qq "${update[@]}" || true
  fi
  local release=()
  [ "$suite" = bookworm ] && release=(-t bookworm-backports)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${release[@]}" far2l tmux >/dev/null ||
    echo "far2l could not be installed: the far2l test will be skipped"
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
