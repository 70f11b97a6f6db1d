#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing) and configures and builds the
# project in the given build folder. Sourced by run.sh and test.sh.
set -euo pipefail

MOVARA_PACKAGES=(build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-svg-dev qt6-charts-dev qt6-serialbus-dev
  libgtest-dev libgmock-dev libpugixml-dev zlib1g-dev fonts-dejavu-core
  xvfb xauth x11-utils imagemagick xdotool unzip python3 ccache lld
  libwmf-bin fonts-urw-base35 emf2svg qt6-image-formats-plugins
  qt6-translations-l10n openbox)

movara_install_packages() {
  local missing=()
  for p in "${MOVARA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# movara_build <build folder> [extra cmake arguments...]: configures the folder and builds every
# target (the program, its tools, the tests and the benchmark). With MOVARA_TARGETS set (a list of
# target names) only those are built, with what they need.
movara_build() {
  local dir="$1"; shift
  local jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S "$MOVARA_ROOT" -B "$dir" -G Ninja "$@"
  local targets=()
  if [ -n "${MOVARA_TARGETS:-}" ]; then
    for t in $MOVARA_TARGETS; do targets+=(--target "$t"); done
  fi
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

MOVARA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ccache (when installed) keys its entries by paths relative to the checkout, so another clone or
# worktree of the same sources on this machine (CI's, for one) reuses them.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$MOVARA_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
