#!/usr/bin/env bash
# Builds Movara and runs every test (GUI tests on the offscreen platform).
# With --sanitize the build goes to build-asan with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
movara_install_packages
dir="$MOVARA_ROOT/build"
args=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$MOVARA_ROOT/build-asan"
  args=(-DMOVARA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  shift
fi
start=$SECONDS
movara_build "$dir" "${args[@]}"
echo "--- build of ${dir##*/}: $((SECONDS - start)) s"
export QT_QPA_PLATFORM=offscreen
start=$SECONDS
ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 600 -j "$(nproc 2>/dev/null || echo 2)" "$@"
echo "--- tests of ${dir##*/}: $((SECONDS - start)) s"
