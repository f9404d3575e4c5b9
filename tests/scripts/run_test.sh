#!/bin/bash
# scripts/run.sh without a display: it says so and how to get one, exits non-zero, and builds nothing.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
fail=0
env -u DISPLAY -u WAYLAND_DISPLAY VELTO_BUILD_DIR="$T/build" bash "$REPO/scripts/run.sh" > "$T/out" 2>&1
rc=$?
[ $rc -ne 0 ] && echo "ok: exit code $rc" || { echo "FAILED: exit code 0 without a display"; fail=1; }
grep -q "needs a graphical display" "$T/out" && grep -q "Xvfb" "$T/out" && echo "ok: says so and how to get one" ||
  { echo "FAILED: message was:"; cat "$T/out"; fail=1; }
[ ! -e "$T/build" ] && echo "ok: built nothing" || { echo "FAILED: it built without a display"; fail=1; }
exit $fail
