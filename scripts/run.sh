#!/bin/bash
# Builds VeltoFTP and starts the application.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh || exit 1
BUILD=${VELTO_BUILD_DIR:-build}
if [ -x "$BUILD/VeltoFTP/VeltoFTP" ]; then
  exec "$BUILD/VeltoFTP/VeltoFTP" "$@"
fi
echo "Built the core library, its tests and benchmarks in $BUILD."
echo "The desktop application comes later; there is nothing to start yet."
