#!/bin/bash
# editor_save_test.sh VELTOFTP -- editing a server file with the real program on the test display, the real
# keyring and the test sshd, driven by xdotool: the saved SFTP connection opens at launch, x.py is opened
# from the server pane with a double click, typed text puts the unsaved dot on its tab, Ctrl+S clears the dot and the
# file's SHA-256 on the server changes to that of the edited text; Ctrl+S again on the unchanged text
# uploads it again (the modification time moves) without altering it. Screenshots go to
# ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
needs_display
needs_session VELTO_SFTP_PORT VELTO_SFTP_USER VELTO_SFTP_PASSWORD VELTO_SFTP_ROOT VELTO_SFTP_OWNER VELTO_SFTP_HOSTKEY_PUB
scratch editor-save
ID=$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')
REMOTE=$VELTO_SFTP_ROOT/editor-save-$ID
PID=
cleanup() {
  [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null
  secret-tool clear service com.orvandel.VeltoFTP.connection account "$ID" 2>/dev/null
  rm -rf "$T" "$REMOTE"
}
trap cleanup EXIT
fail=0

H=$T/home
mkdir -p "$H/.config/VeltoFTP" "$H/.local/share/VeltoFTP" "$H/.cache" "$H/local"
mkdir -m 700 "$H/run"
export HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache XDG_RUNTIME_DIR=$H/run
printf '{"hasSeenWelcome":true,"openLastConnectionOnLaunch":true}' > "$H/.config/VeltoFTP/preferences.json"

# The server folder holds only x.py, so it is the first row of the server pane.
mkdir -p "$REMOTE"
printf 'print("hello")\n' > "$REMOTE/x.py"
chown -R "$VELTO_SFTP_OWNER" "$REMOTE"
BEFORE=$(sha256sum < "$REMOTE/x.py" | cut -d' ' -f1)
python3 - "$H/.local/share/VeltoFTP/connections.json" "$ID" "$REMOTE" "$H/local" <<'EOF'
import json, os, sys
file, ident, remote, local = sys.argv[1:5]
algorithm, blob = open(os.environ["VELTO_SFTP_HOSTKEY_PUB"]).read().split()[:2]
json.dump([{"id": ident, "name": "Test sshd", "protocolType": "sftp", "host": "127.0.0.1",
            "port": int(os.environ["VELTO_SFTP_PORT"]), "username": os.environ["VELTO_SFTP_USER"],
            "anonymous": False, "path": remote, "localFolder": local, "trustsInvalidCertificate": False,
            "lastConnected": 700000000.0, "trustedHostKey": algorithm + " " + blob}], open(file, "w"))
EOF
printf '%s' "$VELTO_SFTP_PASSWORD" |
  secret-tool store --label=x service com.orvandel.VeltoFTP.connection account "$ID" ||
  { bad "could not store the password in the keyring"; exit 1; }

snap() { shot "$MAIN" "$SHOTS/editor-save-$1.png"; }
# dot: the count of orange-ish pixels in the tab strip's line (the unsaved dot is the only orange there)
dot() {
  shot "$MAIN" "$T/main.png"
  count "$T/main.png" "$((MW - 190))x$((TAB_Y1 - TAB_Y0 + 5))+190+$((TAB_Y0 - 2))" 'r > 0.8 && g > 0.35 && g < 0.75 && b < 0.35'
}
sha() { sha256sum < "$REMOTE/x.py" | cut -d' ' -f1; }
wait_for() { for _ in $(seq 1 "${2:-100}"); do eval "$1" && return 0; sleep 0.2; done; return 1; }

"$APP" >> "$H/log" 2>&1 & PID=$!
MAIN=$(window '^VeltoFTP$' 960) || { bad "no main window"; cat "$H/log"; exit 1; }
read -r MW MH < <(size "$MAIN")
# x.py, the server pane's only row, once listed
until_shot "$MAIN" "$SHOTS/editor-save-connected.png" 20 lists server 1 || { bad "the server pane lists nothing"; exit 1; }
read -r OX OY < <(origin "$MAIN")
xdotool mousemove $((OX + SERVER_X0 + 67)) $((OY + $(row "$SHOTS/editor-save-connected.png" server 1))) click --repeat 2 --delay 80 1
sleep 2
snap opened
[ "$(dot)" = 0 ] && ok "x.py opens in a tab without the unsaved dot" || bad "the dot shows before any edit"
# the editor's text, below the header
xdotool mousemove $((OX + 190 + (MW - 190) / 2)) $((OY + MH / 2)) click 1
sleep 0.3
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 30 "# edited"
wait_for '[ "$(dot)" -gt 4 ]' 50 && ok "typing puts the unsaved dot on the tab" || bad "no unsaved dot after typing"
snap typed
EXPECTED=$(printf 'print("hello")\n# edited' | sha256sum | cut -d' ' -f1)
xdotool key --clearmodifiers ctrl+s
wait_for '[ "$(sha)" = "$EXPECTED" ]' 100 && ok "Ctrl+S uploads the edited text (the server's sha256 changed)" ||
  bad "the server's file is not the edited text after Ctrl+S: $(cat "$REMOTE/x.py")"
[ "$BEFORE" != "$(sha)" ] || bad "the server's sha256 did not change"
wait_for '[ "$(dot)" = 0 ]' 50 && ok "the dot is gone after the save" || bad "the unsaved dot stays after Ctrl+S"
snap saved
# Unchanged text: Ctrl+S writes it again all the same.
STAMP=$(stat -c %.9Y "$REMOTE/x.py")
sleep 1.1
xdotool key --clearmodifiers ctrl+s
wait_for '[ "$(stat -c %.9Y "$REMOTE/x.py")" != "$STAMP" ]' 100 && ok "Ctrl+S on unchanged text uploads again" ||
  bad "Ctrl+S on unchanged text did not upload"
[ "$(sha)" = "$EXPECTED" ] && ok "the text on the server is unchanged by that save" || bad "the second save changed the text"
[ "$(dot)" = 0 ] || bad "the dot came back after saving unchanged text"

kill "$PID"
[ $fail = 0 ] && echo "all editor-save checks passed (screenshots in $SHOTS)"
exit $fail
