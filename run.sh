#!/usr/bin/env bash
# Builds Movara and starts it on the simulated network of drives.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
movara_install_packages
movara_build "$MOVARA_ROOT/build"
if [ -x "$MOVARA_ROOT/build/bin/movara" ]; then
  exec "$MOVARA_ROOT/build/bin/movara" "$@"
fi
echo "The main window is not built yet; the libraries and tests are. Run ./test.sh to run the tests."
