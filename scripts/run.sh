#!/bin/bash
# Installs what is missing (apt-get), builds VeltoFTP and starts it on the user's display.
# Without a display it says so and how to get one, and exits non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
VeltoFTP needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set.
Run this command from a terminal of your desktop session, or log in with X forwarding (ssh -X), or
start a virtual display first, for example:
    apt-get install -y xvfb && Xvfb :50 -screen 0 1440x900x24 & export DISPLAY=:50
MSG
  exit 1
fi
bash scripts/build.sh || { echo "FAILED: build" >&2; exit 1; }
BUILD=${VELTO_BUILD_DIR:-build}
exec "$BUILD/VeltoFTP/VeltoFTP" "$@"
