#!/bin/bash
# Configures and builds everything into ${VELTO_BUILD_DIR:-build}.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
BUILD=${VELTO_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=${VELTO_BUILD_TYPE:-RelWithDebInfo} >/dev/null || exit 1
cmake --build "$BUILD" -j "$(nproc)" || exit 1
