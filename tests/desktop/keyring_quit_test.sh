#!/bin/bash
# keyring_quit_test.sh VELTOFTP XCLOSE SILENT_SECRETS -- a keyring that never answers keeps no quitting
# process alive. On a session bus of the test's own, whose Secret Service (SILENT_SECRETS) takes every call
# and answers none, as a keyring waiting on an unlock prompt would, the real program looks up the password
# of its last connection at launch. Closing its window ends the process within a few seconds (the instance
# lock held until then), and a launch made meanwhile opens its own window once the first has ended. A launch
# that finds the instance held by a process that never answers says so in a message box. Screenshots go to
# ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
APP=$1 XCLOSE=$2 SILENT=$3
# A bus of its own, so that the Secret Service on it is the silent one and not the session's keyring.
if [ -z "${VELTO_SILENT_BUS:-}" ]; then
  # (the bus daemon's complaint that it may not raise its file limit is dropped)
  exec env VELTO_SILENT_BUS=1 dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
source "$(dirname "$0")/lib.sh"
needs_display
scratch keyring-quit
SECRETS=
HOLDER=
cleanup() {
  [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null
  [ -n "$SECRETS" ] && kill "$SECRETS" 2>/dev/null
  kill_started
}
trap cleanup EXIT
fail=0

"$SILENT" > "$T/secrets.log" 2>&1 & SECRETS=$!
for _ in $(seq 1 50); do grep -q '^ready' "$T/secrets.log" && break; sleep 0.1; done
grep -q '^ready' "$T/secrets.log" || { bad "the silent Secret Service did not start: $(cat "$T/secrets.log")"; exit 1; }

home keyring '{"hasSeenWelcome":true,"openLastConnectionOnLaunch":true}'
mkdir -p "$XDG_DATA_HOME/VeltoFTP"
# A saved connection with a password (which is only ever asked for) that was connected last.
printf '[{"id":"%s","name":"Locked","protocolType":"sftp","host":"127.0.0.1","port":9,"username":"me","anonymous":false,"path":"/","localFolder":"%s","trustsInvalidCertificate":false,"lastConnected":800000000}]' \
  "$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')" "$H" > "$XDG_DATA_HOME/VeltoFTP/connections.json"
LOCK=$XDG_CONFIG_HOME/VeltoFTP/instance.lock
# running PID: the process lives and is not a zombie waiting for this shell
running() { [ -r "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
# box PID: a visible window of the process at least 200 wide that is not a main window (10 s)
box() {
  local c
  for _ in $(seq 1 100); do
    for c in $(xdotool search --onlyvisible --pid "$1" --name '' 2>/dev/null); do
      local w
      w=$(xwininfo -id "$c" 2>/dev/null | awk '/Width:/ {print $2}')
      [ "${w:-0}" -ge 200 ] && [ "$w" -lt 960 ] && { echo "$c"; return 0; }
    done
    running "$1" || return 1
    sleep 0.1
  done
  return 1
}

echo "== a quit while the keyring never answers"
start
FIRST=$PID
W=$(await_main_window "$FIRST") || { bad "no main window"; cat "$H/log"; exit 1; }
for _ in $(seq 1 100); do grep -q '^call' "$T/secrets.log" && break; sleep 0.1; done
grep -q '^call' "$T/secrets.log" && ok "the launch asks the keyring for the password" ||
  { bad "the keyring was never asked"; exit 1; }
sleep 0.5
CALLS=$(grep -c '^call' "$T/secrets.log")
freed=0
begin=$(date +%s%N)
"$XCLOSE" "$W"
no_main_window "$FIRST" || bad "the main window stays after the quit"
start                                                  # a relaunch while the first one quits
SECOND=$PID
while running "$FIRST"; do
  [ $(( ($(date +%s%N) - begin) / 1000000 )) -gt 30000 ] && break
  flock -n "$LOCK" true 2>/dev/null && running "$FIRST" && freed=1
  sleep 0.05
done
took=$(( ($(date +%s%N) - begin) / 1000000 ))
if running "$FIRST"; then
  bad "the process still runs 30 s after the quit"
else
  [ "$took" -le 4000 ] && ok "the process ended ${took} ms after the quit" ||
    bad "the process took ${took} ms to end"
fi
[ $freed = 0 ] && ok "the instance lock was held until the process ended" ||
  bad "the instance lock was free while the process still ran"
if W2=$(await_main_window "$SECOND"); then
  ok "the launch made during the quit opens its own window"
else
  bad "the launch made during the quit shows no window"
  cat "$H/log"
fi
grep -q "does not answer" "$H/log" && bad "a launch gave up: $(grep "does not answer" "$H/log")"
if [ -n "${W2:-}" ]; then
  # it too waits on the keyring for its last connection's password
  for _ in $(seq 1 100); do [ "$(grep -c '^call' "$T/secrets.log")" -gt "$CALLS" ] && break; sleep 0.1; done
  sleep 0.5
  begin=$(date +%s%N)
  "$XCLOSE" "$W2"
  for _ in $(seq 1 100); do running "$SECOND" || break; sleep 0.05; done
  running "$SECOND" && bad "the second process still runs 5 s after its quit" ||
    ok "the second process ended $(( ($(date +%s%N) - begin) / 1000000 )) ms after its quit"
fi

echo "== a launch while the instance is held by a process that never answers"
# the holder: one process (the sleep itself) with the lock on its descriptor 9
( exec 9> "$LOCK"; flock 9; exec sleep 60 ) > /dev/null 2>&1 & HOLDER=$!
sleep 0.3
start
if B=$(box "$PID"); then
  sleep 0.5
  shot "$B" "$SHOTS/keyring-quit-no-answer.png" 2>/dev/null
  not_blank "$SHOTS/keyring-quit-no-answer.png" && ok "the launch says in a message box that it gets no answer" ||
    bad "the message box is blank"
  xdotool windowfocus "$B" 2>/dev/null
  xdotool key --clearmodifiers Return
  for _ in $(seq 1 50); do running "$PID" || break; sleep 0.1; done
  running "$PID" && bad "the launch still runs after its message box closed" || ok "the launch ends once the box is closed"
else
  bad "the launch showed no message ($(tail -1 "$H/log"))"
fi

[ $fail = 0 ] && echo "all keyring quit checks passed (screenshots in $SHOTS)"
exit $fail
