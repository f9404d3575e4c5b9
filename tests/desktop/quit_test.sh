#!/bin/bash
# quit_test.sh VELTOFTP XCLOSE -- quitting while work runs, with the real program over the test sshd behind a
# slow relay (so that an upload lasts a while): closing the last window during an upload, and again during a
# sync, ends the process within a few seconds, and the instance lock stays held until the process is gone.
# The next start shows the interrupted upload with Resume, and the resumed file is the local one byte for
# byte. A quit with nothing running ends at once (its time is printed). A quit while an edit saved in another
# application is being written back asks first; "Keep Editing" lets the write-back end. Screenshots go to
# ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
APP=$1
XCLOSE=$2
NAME=quit
source "$(dirname "$0")/connection_tab.sh"

# The relay: connections to RELAY_PORT go on to the sshd, the upload direction at about 2 MB/s; the bytes
# it passed upwards are in $T/relayed.
python3 - "$VELTO_SFTP_PORT" "$T/relay-port" "$T/relayed" <<'EOF' &
import socket, sys, threading, time
target, port_file, count_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rate = 2 * 1024 * 1024
passed = 0
lock = threading.Lock()
def pump(src, dst, slow):
    global passed
    try:
        while True:
            data = src.recv(16384)
            if not data:
                break
            dst.sendall(data)
            if slow:
                with lock:
                    passed += len(data)
                    open(count_file, "w").write(str(passed))
                time.sleep(len(data) / rate)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
open(port_file, "w").write(str(server.getsockname()[1]))
while True:
    client, _ = server.accept()
    upstream = socket.create_connection(("127.0.0.1", target))
    threading.Thread(target=pump, args=(client, upstream, True), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client, False), daemon=True).start()
EOF
RELAY=$!
trap 'kill $RELAY 2>/dev/null; cleanup' EXIT
for _ in $(seq 1 50); do [ -s "$T/relay-port" ] && break; sleep 0.1; done
python3 - "$XDG_DATA_HOME/VeltoFTP/connections.json" "$(cat "$T/relay-port")" <<'EOF'
import json, sys
profiles = json.load(open(sys.argv[1]))
profiles[0]["port"] = int(sys.argv[2])
json.dump(profiles, open(sys.argv[1], "w"))
EOF
relayed() { local n; n=$(cat "$T/relayed" 2>/dev/null); echo "${n:-0}"; }
# passes MIB: the relay has passed that many more MiB upwards since the last launch (30 s)
passes() {
  for _ in $(seq 1 300); do [ "$(relayed)" -gt $((BASE_BYTES + $1 * 1048576)) ] && return 0; sleep 0.1; done
  return 1
}
LOCK=$XDG_CONFIG_HOME/VeltoFTP/instance.lock
# running PID: the process lives and is not a zombie waiting for this shell
running() { [ -r "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
# quits_cleanly WHAT [LIMIT-MS [KEYS]]: closes the main window (the last one), or presses KEYS on it, and
# watches the process: gone within LIMIT-MS (6 s), and the instance lock held for as long as it lives
quits_cleanly() {
  local freed=0 start end limit=${2:-6000}
  start=$(date +%s%N)
  if [ -n "${3:-}" ]; then xdotool key --clearmodifiers "$3"; else "$XCLOSE" "$MAIN"; fi
  while running "$PID"; do
    [ $(( ($(date +%s%N) - start) / 1000000 )) -gt 20000 ] && break
    flock -n "$LOCK" true 2>/dev/null && running "$PID" && freed=1
    sleep 0.05
  done
  end=$(( ($(date +%s%N) - start) / 1000000 ))
  if running "$PID"; then
    bad "$1: the process still runs 20 s after the quit"
    kill -KILL "$PID"
  else
    [ "$end" -le "$limit" ] && ok "$1: the process ended ${end} ms after the quit" ||
      bad "$1: the process took ${end} ms to end (more than $limit ms)"
  fi
  [ $freed = 0 ] && ok "$1: the instance lock was held until the process ended" ||
    bad "$1: the instance lock was free while the process still ran"
  wait "$PID" 2>/dev/null
  PID=
}

# 1. An upload of 24 MiB (about 12 s through the relay), quit 2 MiB into it.
head -c $((24 * 1048576)) /dev/urandom > "$LOCAL/big.bin"
BASE_BYTES=0
launch
until_shot "$MAIN" "$SHOTS/quit-tab.png" 20 lists local 1 || { bad "the local pane lists nothing"; exit 1; }
click_row local 1 "$SHOTS/quit-tab.png"               # big.bin
click_tool 1                                           # Upload, the first button, enabled by the selection
passes 2 || { bad "the upload does not start"; exit 1; }
quits_cleanly "quit during an upload"
JOURNAL=$XDG_DATA_HOME/VeltoFTP/Transfers/$ID.json
python3 -c 'import json,sys; e=json.load(open(sys.argv[1])); sys.exit(0 if len(e) == 1 and e[0]["title"] else 1)' \
  "$JOURNAL" 2>/dev/null && ok "the journal keeps the interrupted upload" || bad "no journal entry for the upload"
[ -f "$REMOTE/big.bin" ] && cmp -s "$REMOTE/big.bin" "$LOCAL/big.bin" && bad "the upload was finished after the quit" ||
  ok "the upload stopped where it was"

# 2. The next start shows it with Resume; resumed, the server's copy is the local file.
launch
# the panel's row at the bottom: "Uploading big.bin" over the red "Interrupted when VeltoFTP last closed.",
# Resume at its right
interrupted() {
  read -r RED_Y0 RED_Y1 < <(spans "$1" "190x$((MH / 2))+232+$((MH / 2))" y 1 'r - g > 0.3' | awk '$2 - $1 >= 5')
}
until_shot "$MAIN" "$SHOTS/quit-restored.png" 20 interrupted &&
  ok "the next start lists the interrupted upload" || bad "the transfers panel shows no interrupted upload"
read -r X Y < <(buttons "$SHOTS/quit-restored.png" "150x$((RED_Y1 - RED_Y0 + 31))+$((MW - 150))+$((RED_Y0 - 20))" | tail -1)
click "$MAIN" "${X:-0}" "${Y:-0}"                      # Resume
for _ in $(seq 1 300); do cmp -s "$REMOTE/big.bin" "$LOCAL/big.bin" 2>/dev/null && break; sleep 0.1; done
cmp -s "$REMOTE/big.bin" "$LOCAL/big.bin" && ok "the resumed upload is byte-identical" ||
  bad "the server's big.bin is not the local file ($(stat -c %s "$REMOTE/big.bin" 2>/dev/null) bytes)"
# nothing runs, and the server has stopped answering (the relay is paused): no grace is waited for, nor a
# goodbye to the server
kill -STOP $RELAY
quits_cleanly "quit with nothing running" 500
kill -CONT $RELAY

# 3. A sync (due at once: an interval and no last run) of a new 24 MiB file, quit 2 MiB into its upload.
head -c $((24 * 1048576)) /dev/urandom > "$LOCAL/second.bin"
mkdir -p "$XDG_DATA_HOME/VeltoFTP/Sync"
SYNC_ID=$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')
printf '[{"id":"%s","name":"Quit","connectionID":"%s","localFolder":"%s","remoteFolder":"%s","direction":"upload","ignoreRules":"","intervalMinutes":60,"watchesLocalFolder":false,"skipped":[]}]' \
  "$SYNC_ID" "$ID" "$LOCAL" "$REMOTE" > "$XDG_DATA_HOME/VeltoFTP/Sync/profiles.json"
BASE_BYTES=$(relayed)
launch
passes 2 || { bad "the sync does not upload"; cat "$XDG_DATA_HOME/VeltoFTP/Sync/profiles.json"; exit 1; }
quits_cleanly "quit during a sync"
[ ! -f "$XDG_DATA_HOME/VeltoFTP/Sync/$SYNC_ID.json" ] && ok "the cancelled sync wrote no state file" ||
  bad "the cancelled sync wrote its state file"
cmp -s "$REMOTE/second.bin" "$LOCAL/second.bin" && bad "the sync's upload was finished after the quit" ||
  ok "the sync stopped where it was"

# 4. An idle window without a connection: Ctrl+Q ends the process at once.
printf '{"hasSeenWelcome":true}' > "$XDG_CONFIG_HOME/VeltoFTP/preferences.json"
rm -f "$XDG_DATA_HOME/VeltoFTP/Sync/profiles.json"
launch
sleep 1
shot "$MAIN" "$T/idle.png"
read -r X Y < <(below_all "$T/idle.png" 200 "$MW")
click "$MAIN" "$X" "$Y"                                # the focus on the window, clear of any control
quits_cleanly "Ctrl+Q on an idle window" 500 ctrl+q

# 5. An edit saved in another application: site.css (the server pane's only row) opens with a double click
# into a private copy, handed to a stand-in for the desktop's default application ($T/bin/xdg-open); the
# copy is rewritten, and Ctrl+Q comes while its write-back ("Saving site.css") runs through the relay.
rm -f "$REMOTE/big.bin" "$REMOTE/second.bin"
printf 'body { color: black; }\n' > "$REMOTE/site.css"
chown "$VELTO_SFTP_OWNER" "$REMOTE/site.css"
printf '{"hasSeenWelcome":true,"openLastConnectionOnLaunch":true,"doubleClickOpensExternal":true}' \
  > "$XDG_CONFIG_HOME/VeltoFTP/preferences.json"
mkdir -p "$T/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened"\n' "$T" > "$T/bin/xdg-open"
chmod +x "$T/bin/xdg-open"
export PATH=$T/bin:$PATH
launch
until_shot "$MAIN" "$SHOTS/quit-site-css.png" 20 lists server 1 || { bad "the server pane lists nothing"; exit 1; }
read -r OX OY < <(origin "$MAIN")
xdotool mousemove $((OX + SERVER_X0 + 67)) $((OY + $(row "$SHOTS/quit-site-css.png" server 1))) click --repeat 2 --delay 80 1
# the focus on the window, clear of any control: the middle of the local list, below its rows
CLEAR_X=$(((LOCAL_X0 + LOCAL_X1) / 2)) CLEAR_Y=$(((HEADER_Y + LOCAL_END) / 2))
COPY=
for _ in $(seq 1 100); do
  COPY=$(find "$XDG_CACHE_HOME/VeltoFTP/tmp" -name site.css 2>/dev/null | head -1)
  [ -n "$COPY" ] && grep -q site.css "$T/opened" 2>/dev/null && break
  sleep 0.1
done
[ -n "$COPY" ] && grep -q site.css "$T/opened" 2>/dev/null && ok "site.css opens in the other application" ||
  { bad "site.css was not handed to the other application"; exit 1; }
# the other application's save: 8 MiB of new text (about 5 s through the relay)
head -c $((6 * 1048576)) /dev/urandom | base64 > "$T/edit.css"
sleep 1.2
cp "$T/edit.css" "$COPY"
BASE_BYTES=$(relayed)
passes 1 || { bad "the write-back does not start"; exit 1; }
click "$MAIN" "$CLEAR_X" "$CLEAR_Y"
xdotool key --clearmodifiers ctrl+q
# the question: a visible window of the program from 200 to 900 wide (5 s)
QUESTION=
for _ in $(seq 1 50); do
  for c in $(xdotool search --onlyvisible --pid "$PID" --name '' 2>/dev/null); do
    w=$(xwininfo -id "$c" 2>/dev/null | awk '/Width:/ {print $2}')
    [ "${w:-0}" -ge 200 ] && [ "$w" -le 900 ] && QUESTION=$c
  done
  [ -n "$QUESTION" ] && break
  running "$PID" || break
  sleep 0.1
done
if [ -n "$QUESTION" ] && sleep 0.5 && running "$PID"; then
  shot "$QUESTION" "$SHOTS/quit-write-back-question.png"
  ok "the quit asks while the write-back runs"
  xdotool windowfocus "$QUESTION" 2>/dev/null
  xdotool key --clearmodifiers Return                  # Keep Editing, the default button
  sleep 0.5
  running "$PID" && ok "Keep Editing keeps the program running" || bad "the program ended after Keep Editing"
else
  bad "the quit asked nothing while the write-back ran"
fi
for _ in $(seq 1 300); do cmp -s "$REMOTE/site.css" "$T/edit.css" && break; sleep 0.1; done
cmp -s "$REMOTE/site.css" "$T/edit.css" && ok "the edit is on the server" ||
  bad "the server's site.css is not the edit ($(stat -c %s "$REMOTE/site.css") bytes)"
if running "$PID"; then
  click "$MAIN" "$CLEAR_X" "$CLEAR_Y"
  quits_cleanly "quit once the write-back has ended" 6000 ctrl+q
fi

[ $fail = 0 ] && echo "all quit checks passed (screenshots in $SHOTS)"
exit $fail
