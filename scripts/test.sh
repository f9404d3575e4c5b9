#!/bin/bash
# Installs everything the tests need, checks style and layering (scripts/check.sh),
# builds, starts the real test servers on 127.0.0.1, runs every test through CTest
# inside a private desktop session (D-Bus, keyring, GVfs) and stops the servers.
# Exits non-zero when a check or the build fails, a server does not start or any
# test fails.
#
# VELTO_REUSE_SERVERS=1 uses servers that are already running (development).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${VELTO_BUILD_DIR:-build}

bash scripts/install-deps.sh || { echo "FAILED: installing build packages"; exit 1; }
bash tests/servers/servers.sh install || { echo "FAILED: installing test servers"; exit 1; }
bash scripts/check.sh || { echo "FAILED: style and layering checks (scripts/check.sh)"; exit 1; }
bash scripts/build.sh || { echo "FAILED: build"; exit 1; }

if [ "${VELTO_REUSE_SERVERS:-0}" != 1 ]; then
  trap 'bash tests/servers/servers.sh stop >/dev/null 2>&1' EXIT
  bash tests/servers/servers.sh start || { echo "FAILED: a test server did not start"; exit 1; }
fi
eval "$(bash tests/servers/servers.sh env)" || { echo "FAILED: test server environment"; exit 1; }

bash tests/servers/desktop-session.sh \
  ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600 "$@"
rc=$?
[ $rc -eq 0 ] || echo "FAILED: tests (ctest exit code $rc)"
exit $rc
