#!/bin/bash
# desktop-session.sh CMD...  -- run CMD inside a throw-away headless desktop session:
# private HOME + XDG dirs, a D-Bus session bus and an unlocked gnome-keyring (secrets only).
# GVfs (gvfsd, gvfsd-fuse) is D-Bus-activated on first use. Exits with CMD's exit code.
# Environment: VELTO_TEST_DIR (/tmp/velto-test): sessions live in $VELTO_TEST_DIR/sessions/;
# KEYRING_PASSWORD (keyringpw); VELTO_KEEP_SESSION=1 keeps the session dir for post-mortems.
# Only CMD writes to the console. What the bus daemon and its services (GVfs, Samba's Kerberos attempts,
# the keyring) print goes to $VELTO_TEST_DIR/sessions/s.XXXXXX.log, kept after the session.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }

BASE=${VELTO_TEST_DIR:-/tmp/velto-test}
mkdir -p "$BASE/sessions"
S=$(mktemp -d "$BASE/sessions/s.XXXXXX") || exit 1   # one per run: parallel sessions don't share a keyring or bus
mkdir -p "$S/home/.local/share" "$S/home/.config" "$S/home/.cache"; mkdir -m 700 "$S/xdg"

# Set BEFORE dbus-run-session: D-Bus-activated services (gvfsd, gnome-keyring) inherit the bus
# daemon's environment, not the caller's; otherwise they write to /root. Given through env(1) and not
# exported here, so that only the session's processes carry XDG_RUNTIME_DIR=$S/xdg (used below to find them).
# The session's own output goes to the log; CMD gets the console back through fds 3 and 4.
# GVFS_REMOTE_VOLUME_MONITOR_IGNORE: no udisks/MTP/gphoto/AFC/GOA monitors, which a headless session
# does not have and which only warn that they are not supported.
LOG=$S.log
exec 3>&1 4>&2
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK \
  HOME="$S/home" XDG_RUNTIME_DIR="$S/xdg" XDG_DATA_HOME="$S/home/.local/share" XDG_CONFIG_HOME="$S/home/.config" \
  XDG_CACHE_HOME="$S/home/.cache" VELTO_SESSION_DIR="$S" KEYRING_PASSWORD="${KEYRING_PASSWORD:-keyringpw}" \
  GVFS_REMOTE_VOLUME_MONITOR_IGNORE=1 \
  dbus-run-session -- bash -c '
  # unlocked first: no password prompter can run headless, and gvfsd-smb asks the keyring for passwords
  printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@" >&3 2>&4 3>&- 4>&-; rc=$?
  # unmount what GVfs still has mounted, so gvfsd-fuse leaves no stale FUSE mount behind
  gio mount -l 2>/dev/null | sed -n "s/^Mount([0-9]*): .* -> //p" | while read -r m; do gio mount -u "$m" 2>/dev/null; done
  exit $rc' velto-session "$@" >> "$LOG" 2>&1
rc=$?
exec 3>&- 4>&-
[ $rc = 0 ] || echo "desktop session: exit code $rc; the session's own messages are in $LOG" >&2

# The bus is gone; its activated services (gvfsd*, gnome-keyring, volume monitors) notice and exit.
# Wait for them, then end stragglers of THIS session only (found by their XDG_RUNTIME_DIR).
ours() { grep -lsxzF "XDG_RUNTIME_DIR=$S/xdg" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | sort -u; }
for _ in $(seq 1 40); do [ -z "$(ours)" ] && break; sleep 0.05; done
for p in $(ours); do kill -TERM "$p" 2>/dev/null; done
for _ in $(seq 1 40); do [ -z "$(ours)" ] && break; sleep 0.05; done
for p in $(ours); do kill -KILL "$p" 2>/dev/null; done
if grep -qF " $S/xdg/gvfs " /proc/self/mountinfo; then fusermount3 -u -z "$S/xdg/gvfs" 2>/dev/null || umount -l "$S/xdg/gvfs"; fi
# --one-file-system: never delete through a FUSE mount into the server's share
[ "${VELTO_KEEP_SESSION:-0}" = 1 ] || rm -rf --one-file-system "$S"
exit $rc
