#!/bin/bash
# idle_quit_test.sh VELTOFTP XCLOSE -- with nothing running, the process ends at once after its window goes,
# also in a session that has used a connection and the keyring: the real program opens its last connection
# (the test sshd, its password read from the session's keyring) at launch, lists the server's folder, and
# then its window is closed as a window manager would. Each quit's time, from the close to the end of the
# process, is printed; above LIMIT ms (a relaunch would wait for it) the test fails. Three rounds, each a new
# launch of the same HOME. Screenshots go to ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without
# a display.
set -uo pipefail
APP=$1
XCLOSE=$2
NAME=idle-quit
# The quit itself takes a few tens of ms; the bound leaves room for a loaded machine.
LIMIT=${VELTO_IDLE_QUIT_LIMIT_MS:-800}
source "$(dirname "$0")/connection_tab.sh"
printf 'remote\n' > "$REMOTE/remote.txt"
chown "$VELTO_SFTP_OWNER" "$REMOTE/remote.txt"
printf 'local\n' > "$LOCAL/local.txt"
LOCK=$XDG_CONFIG_HOME/VeltoFTP/instance.lock

for round in 1 2 3; do
  launch
  until_shot "$MAIN" "$SHOTS/idle-quit-$round.png" 20 lists server 1 ||
    { bad "round $round: the server pane lists nothing"; exit 1; }
  sleep 1
  start=$(date +%s%N)
  "$XCLOSE" "$MAIN"
  while alive "$PID" && [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 20000 ]; do sleep 0.01; done
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if alive "$PID"; then
    bad "round $round: the process still runs 20 s after its window was closed"
    kill -KILL "$PID"
  elif [ "$took" -le "$LIMIT" ]; then
    ok "round $round: the process ended ${took} ms after its window was closed"
  else
    bad "round $round: the process took ${took} ms to end after its window was closed (more than $LIMIT ms)"
  fi
  wait "$PID" 2>/dev/null
  PID=
  flock -n "$LOCK" true || bad "round $round: the instance lock is still held after the process ended"
done
exit $fail
