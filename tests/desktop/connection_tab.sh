# connection_tab.sh -- sourced by the desktop tests that need an open connection tab on the test sshd:
# a HOME of its own whose library holds one SFTP profile (host key trusted, password in the keyring) that
# was connected last, with "Open last connection when the app opens" on, so the program opens the tab
# at launch. Brings in lib.sh (ok/bad, the window and click helpers) and defines `launch`; the caller sets
# NAME first.
# Needs $APP, a test display, the session bus and keyring (tests/servers/desktop-session.sh) and the
# test servers' environment. Exits 77 (skipped) without a display.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
needs_display
needs_session VELTO_SFTP_PORT VELTO_SFTP_USER VELTO_SFTP_PASSWORD VELTO_SFTP_ROOT VELTO_SFTP_OWNER VELTO_SFTP_HOSTKEY_PUB
scratch "$NAME"
# the server's folder of this run, written by the server's user
REMOTE=$(mktemp -d "$VELTO_SFTP_ROOT/$NAME.XXXXXX") || exit 1
chown "$VELTO_SFTP_OWNER" "$REMOTE"
LOCAL=$T/local
mkdir -p "$LOCAL"
ID=$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')
PID=
cleanup() {
  [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null
  secret-tool clear service com.orvandel.VeltoFTP.connection account "$ID" 2>/dev/null
  rm -rf "$T" "$REMOTE"
}
trap cleanup EXIT
fail=0

H=$T/home
mkdir -p "$H/.config/VeltoFTP" "$H/.local/share/VeltoFTP" "$H/.cache"
mkdir -m 700 "$H/run"
printf '{"hasSeenWelcome":true,"openLastConnectionOnLaunch":true}' > "$H/.config/VeltoFTP/preferences.json"
export HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache XDG_RUNTIME_DIR=$H/run
PROFILE_NAME="E2E Server"
python3 - "$H/.local/share/VeltoFTP/connections.json" <<EOF
import json, sys
key = " ".join(open("$VELTO_SFTP_HOSTKEY_PUB").read().split()[:2])
json.dump([{"id": "$ID", "name": "$PROFILE_NAME", "protocolType": "sftp", "host": "127.0.0.1",
            "port": int("$VELTO_SFTP_PORT"), "username": "$VELTO_SFTP_USER", "anonymous": False,
            "path": "$REMOTE", "localFolder": "$LOCAL", "trustsInvalidCertificate": False,
            "lastConnected": 800000000, "trustedHostKey": key}], open(sys.argv[1], "w"))
EOF
printf '%s' "$VELTO_SFTP_PASSWORD" |
  secret-tool store --label=x service com.orvandel.VeltoFTP.connection account "$ID" ||
  { echo "FAILED: the keyring did not take the password"; exit 1; }

# launch: starts the program and waits for its main window (MAIN, MW x MH)
launch() {
  "$APP" >> "$H/log" 2>&1 & PID=$!
  MAIN=$(window '^VeltoFTP$' 960) || { bad "no main window"; cat "$H/log"; exit 1; }
  read -r MW MH < <(size "$MAIN")
  # the clicks and probes of these tests are placed for the test display's 1280 x 800 (servers.sh)
  [ "$MW $MH" = "1280 800" ] || { bad "the window is $MW x $MH, not the test display's 1280 x 800"; exit 1; }
}
# prompt FILE: the conflict prompt shows: its orange warning triangle stands at the bottom left. PROMPT_Y is
# the middle of its line, PROMPT_BUTTONS the middle x of each of its buttons' labels, from the left
# ("View Changes" ... "Create New").
prompt() {
  local band
  band=$(spans "$1" "40x$((MH / 2))+195+$((MH / 2))" y 1 'r - b > 0.3' | awk '$2 - $1 >= 8' | head -1)
  [ -n "$band" ] || return 1
  PROMPT_Y=$(middles <<<"$band")
  PROMPT_BUTTONS=$(spans "$1" "$((MW / 2))x9+$((MW / 2))+$((PROMPT_Y - 4))" x 9 "$INK" | middles)
  [ -n "$PROMPT_BUTTONS" ]
}
# prompt_button N: clicks the Nth button of the prompt last found (-1 the last)
prompt_button() { click "$MAIN" "$(pick "$1" <<<"$PROMPT_BUTTONS")" "$PROMPT_Y"; }
# click_row local|server N [SHOT]: clicks the name of the Nth row of that list, as the screenshot SHOT of the
# list as it is shows it, else one taken now
click_row() {
  local y x0=${1^^}_X0 f=${3:-$T/rows.png}
  [ -n "${3:-}" ] || shot "$MAIN" "$f"
  layout "$f" && y=$(row "$f" "$1" "$2") && [ -n "$y" ] || { bad "no row $2 in the $1 list"; return 1; }
  click "$MAIN" $((${!x0} + 67)) "$y"
}
# click_tool N: clicks the Nth enabled button of the toolbar (-1 the last), as a screenshot taken now shows it
click_tool() {
  shot "$MAIN" "$T/tools.png"
  layout "$T/tools.png" || { bad "no toolbar"; return 1; }
  click "$MAIN" "$(tool "$T/tools.png" "$1")" $(((TOOL_Y0 + TOOL_Y1) / 2))
}
# folder_first FILE: the server list shows a first row drawn with the blue folder icon
folder_first() { lists "$1" server 1 && folder_row "$1" server 1; }
# finished FILE: the transfers panel at the bottom shows a finished job's green check mark
finished() { [ -n "$(spans "$1" "30x$((MH / 2))+200+$((MH / 2))" y 1 'g - r > 0.25' | awk '$2 - $1 >= 5')" ]; }
# upload_into_conflict SHOT [LISTED]: uploads the local a.txt (the first row, as the screenshot LISTED shows
# it) onto a server that has one, and waits for the conflict prompt
upload_into_conflict() {
  click_row local 1 "${2:-}"                             # the local a.txt
  click_tool 1                                           # Upload, the first button, enabled by the selection
  until_shot "$MAIN" "$SHOTS/$1" 10 prompt && ok "the conflict prompt appears" || { bad "no conflict prompt"; exit 1; }
}
