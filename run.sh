#!/usr/bin/env bash
# Builds Movara and starts it on the simulated network of drives (no CAN adapter needed).
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
movara_install_packages
# Only what the program runs with: the program, the driver library, the simulated network on an
# interface, the access-code tool and the data files. The tests and the benchmark are ./test.sh's.
MOVARA_TARGETS="movara CAN_OPEN_DLL movara-simnet movara-access-code movara_data"
if [ ! -x "$MOVARA_ROOT/build/bin/movara" ]; then
  echo "Building Movara. A first build takes a while (about 6 minutes on a 2-core machine, less on more cores);"
  echo "later starts rebuild only what changed."
fi
movara_build "$MOVARA_ROOT/build"
if [ ! -x "$MOVARA_ROOT/build/bin/movara" ]; then
  echo "The program was not built; see the messages above." >&2
  exit 1
fi
echo "Starting Movara on the simulated network (drives 3, 5 and 9)."
echo "Choose a drive's tab and press \"Подключиться\" (Connect) to load and show its dictionary."
exec "$MOVARA_ROOT/build/bin/movara" "$@"
