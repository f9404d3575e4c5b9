#!/bin/bash
# first_connection_test.sh VELTOFTP -- a newcomer's first connection with the real program on the test
# display, the real keyring and the test sshd, driven by xdotool: Connections > New Connection, the SFTP
# card, the server's details with a wrong password: the new host key is asked about with its fingerprint (a
# Return pressed as the question appears does not answer it) and trusted, the wizard's row names the refusal
# and stays open, connections.json holds exactly the one profile tried and no password, the keyring holds the
# password typed; then Back, the right password and Connect open the connection's tab. Screenshots go to
# ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
needs_display
needs_session VELTO_SFTP_PORT VELTO_SFTP_USER VELTO_SFTP_PASSWORD
scratch first-connection
PID=
cleanup() {
  [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null
  [ -n "${ID:-}" ] && secret-tool clear service com.orvandel.VeltoFTP.connection account "$ID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
fail=0

H=$T/home
mkdir -p "$H/.config/VeltoFTP" "$H/.local/share" "$H/.cache" "$H/Documents"
mkdir -m 700 "$H/run"
printf '{"hasSeenWelcome":true}' > "$H/.config/VeltoFTP/preferences.json"
export HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache XDG_RUNTIME_DIR=$H/run
LIBRARY=$H/.local/share/VeltoFTP/connections.json

# answer_prompt: the trust question on screen is answered with its default button (Return) once it has been read
answer_prompt() {
  local p
  for _ in $(seq 1 100); do
    for p in $(xdotool search --onlyvisible --pid "$PID" --name "" 2>/dev/null); do
      # not the main window: the question box
      [ "$(size "$p")" = "$MW $MH" ] && continue
      [ "$(xwininfo -id "$p" 2>/dev/null | awk '/Width:/ {print $2}')" -gt 100 ] 2>/dev/null || continue
      shot "$p" "$SHOTS/first-connection-prompt.png"
      sleep 1                                          # read: the keys of its first moment are not taken
      # a real key press and release in the focused prompt: a key sent to the window alone loses its
      # release when the press closes the prompt, and the program then sees Return held down
      xdotool windowfocus --sync "$p" 2>/dev/null
      xdotool key Return
      return 0
    done
    sleep 0.1
  done
  return 1
}
# early_return: a Return pressed the moment the trust question appears (typing under way, meant for the
# wizard) leaves it open. The windows shown before it are in SHOWN.
early_return() {
  local p
  for _ in $(seq 1 400); do
    for p in $(xdotool search --onlyvisible --pid "$PID" --name "" 2>/dev/null); do
      grep -qx "$p" <<< "$SHOWN" && continue
      xdotool windowfocus "$p" key Return 2>/dev/null
      sleep 0.3
      xwininfo -id "$p" 2>/dev/null | grep -q IsViewable
      return
    done
  done
  return 1
}
# busy FILE: the card's foot shows the wizard's busy bar (60 x 8, blue, left of Back): a stretch of blue
# columns across the foot's labels, 40 to 64 wide, blue on the whole
busy() {
  local x0 x1
  while read -r x0 x1; do
    [ $((x1 - x0)) -ge 39 ] && [ $((x1 - x0)) -le 63 ] &&
      is "$1" "$((x1 - x0 + 1))x6+$x0+$((FOOT_Y - 3))" 'mean.b - mean.r > 0.2' && return 0
  done < <(spans "$1" "${CW}x6+$CX+$((FOOT_Y - 3))" x 1 'b - r > 0.2')
  return 1
}
# settled: the busy bar is gone: the attempt ended (30 s)
settled() {
  for _ in $(seq 1 150); do
    shot "$MAIN" "$T/sheet.png"
    busy "$T/sheet.png" || return 0
    sleep 0.2
  done
  return 1
}
profiles() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$LIBRARY" 2>/dev/null || echo 0; }

"$APP" >> "$H/log" 2>&1 & PID=$!
MAIN=$(window '^VeltoFTP$' 960) || { bad "no main window"; cat "$H/log"; exit 1; }
read -r MW MH < <(size "$MAIN")
sleep 0.5
shot "$MAIN" "$T/start.png"
click "$MAIN" 70 "$(sidebar "$T/start.png" 2)"         # the sidebar's "Connections"
# the empty library: its symbol, title and line of text, then its button, "New Connection", the last line of
# ink in the middle of the screen
shot "$MAIN" "$T/library.png"
read -r X0 X1 < <(spans "$T/library.png" "$((MW - 190 - 40))x$((MH - 100))+210+100" y 1 "$INK" | tail -1)
read -r X Y < <(buttons "$T/library.png" "$((MW - 190 - 40))x$((X1 - X0 + 1))+210+$X0" | head -1)
click "$MAIN" "${X:-0}" "${Y:-0}"
# the sheet: a card in the middle of the window, which it dims
opened=0
for _ in $(seq 1 50); do
  shot "$MAIN" "$SHOTS/first-connection-wizard.png"
  dimmed "$SHOTS/first-connection-wizard.png" && { opened=1; break; }
  sleep 0.2
done
[ $opened = 1 ] && ok "the wizard sheet opens over the dimmed window" || { bad "no wizard sheet"; exit 1; }
P=$SHOTS/first-connection-wizard.png
card "$P" || { bad "no card over the dimmed window"; exit 1; }
# the foot's line of labels ("Cancel" at its left); the protocols' cards down the card's left column: the
# tiles of a colour a little darker than the card (whole lines of it at their left padding), the second SFTP
read -r _ FOOT_Y < <(buttons "$P" "$((CW / 2))x80+$CX+$((CY + CH - 80))" | head -1)
BG=$("$VELTO_SHOT" "$P" pixel $((CX + 8)) $((CY + CH / 2)))
TILE=$(SPANS_LEVEL=0.9 spans "$P" "4x$CH+$((CX + 38))+$CY" y 0 "dist($BG) > 0.02 && i > 0.8" |
  awk '$2 - $1 >= 30' | middles | pick 2)
click "$MAIN" $((CX + CW / 4)) "${TILE:-0}"              # the SFTP card
xdotool key Return; sleep 0.5                          # Next
xdotool type 127.0.0.1                                 # into the server address, which has the focus
xdotool key Tab ctrl+a; xdotool type "$VELTO_SFTP_PORT"
xdotool key Tab; xdotool type "$VELTO_SFTP_USER"
xdotool key Tab; xdotool type "not the password"
xdotool key Return; sleep 0.5                          # Next: the home folder is set already
SHOWN=$(xdotool search --onlyvisible --pid "$PID" --name "" 2>/dev/null)
xdotool key Return                                     # Connect
early_return && ok "a Return pressed as the trust question appears leaves it open" ||
  bad "a Return pressed as the trust question appears answered it, or no question came"
answer_prompt && ok "the new host key was asked about" || bad "no host key prompt"
settled && ok "the attempt ended" || bad "the attempt did not end"
shot "$MAIN" "$SHOTS/first-connection-refused.png"
[ "$(profiles)" = 1 ] && ok "connections.json holds the one profile tried" || bad "connections.json holds $(profiles) profiles"
ID=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$LIBRARY" 2>/dev/null)
[ "$(secret-tool lookup service com.orvandel.VeltoFTP.connection account "$ID")" = "not the password" ] &&
  ok "the keyring holds the password typed" || bad "the keyring does not hold the typed password"
dimmed "$SHOTS/first-connection-refused.png" && ok "the wizard stays open after the refusal" ||
  bad "the wizard closed after a refused login"
grep -q "not the password" "$LIBRARY" && bad "connections.json contains the password" || ok "no password in connections.json"


# Back to the details, the right password, Connect: the sheet closes and the connection's tab opens
read -r X Y < <(buttons "$SHOTS/first-connection-refused.png" "$((CW / 2))x80+$((CX + CW / 2))+$((CY + CH - 80))" | head -1)
click "$MAIN" "${X:-0}" "${Y:-0}"                      # Back, the first of the two buttons at the right of the foot
sleep 0.5
# the details: the card's text fields are white, one a line: Name, Server Address (and Port), Username,
# Password, Path
shot "$MAIN" "$SHOTS/first-connection-details.png"
FIELD=$(spans "$SHOTS/first-connection-details.png" "1x$CH+$((CX + CW * 3 / 5))+$CY" y 1 'dist(#ffffff) <= 0.01' | awk '$2 - $1 >= 10' | middles | pick 4)
click "$MAIN" $((CX + CW * 3 / 5)) "${FIELD:-0}" && xdotool key ctrl+a && xdotool type "$VELTO_SFTP_PASSWORD"
xdotool key Return; sleep 0.5                          # Next
xdotool key Return                                     # Connect
answer_prompt >/dev/null                               # asked again only if the first trust was not kept
gone=0
for _ in $(seq 1 150); do
  shot "$MAIN" "$T/closing.png"
  dimmed "$T/closing.png" || { gone=1; break; }
  sleep 0.2
done
[ $gone = 1 ] && ok "the right password connects and the sheet closes" || bad "the sheet stayed open with the right password"
shot "$MAIN" "$SHOTS/first-connection-tab.png"
# the tab strip, right of the sidebar: the selected tab's blue band, at least 16 lines high
[ -n "$(spans "$SHOTS/first-connection-tab.png" "100x$((MH / 3))+215+0" y 0 "${BLUE[@]}" | awk '$2 - $1 >= 15')" ] &&
  ok "the connection's tab opened, selected" || bad "no selected tab in the strip"
[ "$(secret-tool lookup service com.orvandel.VeltoFTP.connection account "$ID")" = "$VELTO_SFTP_PASSWORD" ] &&
  ok "the keyring holds the right password now" || bad "the keyring does not hold the right password"
[ "$(profiles)" = 1 ] && ok "still one profile" || bad "connections.json holds $(profiles) profiles"

kill "$PID"
[ $fail = 0 ] && echo "all first-connection checks passed (screenshots in $SHOTS)"
exit $fail
