#!/bin/bash
# `servers.sh start` where mount namespaces are refused (an unshare that fails, first on PATH) must fail
# at once with a message naming the cause, before it stops or wipes anything.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
export VELTO_TEST_DIR=$T/base
cleanup() { bash "$HERE/../servers/servers.sh" stop >/dev/null 2>&1; rm -rf --one-file-system "$T"; }
trap cleanup EXIT
mkdir -p "$T/bin" "$VELTO_TEST_DIR"; echo keep > "$VELTO_TEST_DIR/marker"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' > "$T/bin/unshare"
chmod +x "$T/bin/unshare"

out=$(PATH="$T/bin:$PATH" bash "$HERE/../servers/servers.sh" start 2>&1); rc=$?
fail=0
[ $rc != 0 ] || { echo "FAIL: start exited 0 without mount namespaces"; fail=1; }
grep -q "unshare --mount' is not permitted" <<< "$out" || { echo "FAIL: no message naming unshare:"; echo "$out"; fail=1; }
[ -f "$VELTO_TEST_DIR/marker" ] || { echo "FAIL: start wiped $VELTO_TEST_DIR before giving up"; fail=1; }
[ $fail = 0 ] && echo "start preflight: refused with: $(grep -m1 unshare <<< "$out")"

# A base under /dev, where pure-ftpd's namespace lays a tmpfs of its own: refused before anything is wiped.
# (The failing unshare stays first on PATH, so that nothing could start were the check missing.)
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  DEV=$(mktemp -d /dev/shm/velto-preflight.XXXXXX)
  echo keep > "$DEV/marker"
  out=$(VELTO_TEST_DIR=$DEV PATH="$T/bin:$PATH" bash "$HERE/../servers/servers.sh" start 2>&1); rc=$?
  [ $rc != 0 ] || { echo "FAIL: start exited 0 with VELTO_TEST_DIR under /dev"; fail=1; }
  grep -q "lies under /dev" <<< "$out" || { echo "FAIL: no message naming /dev:"; echo "$out"; fail=1; }
  [ -f "$DEV/marker" ] || { echo "FAIL: start wiped $DEV before giving up"; fail=1; }
  rm -rf "$DEV"
  [ $fail = 0 ] && echo "start preflight: refused with: $(grep -m1 '/dev' <<< "$out")"
fi
exit $fail
