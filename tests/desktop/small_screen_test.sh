#!/bin/bash
# small_screen_test.sh VELTOFTP -- the real program on a 1366 x 768 laptop screen under a window manager that
# draws title bars (openbox, on a display of this test's own: VELTO_WM_DISPLAY, else the test display's
# number + 10), reached from the keyboard: the main window, title bar included, fits the screen at launch with
# the comparison bar at its bottom on screen; Tab through the wizard's pages and the ignore rules sheet brings an
# accent ring to every control that takes the focus; Ctrl+Tab and Ctrl+Page Down select each of twelve tabs in
# turn, the selected one always in view; the settings and transfers windows open over the main window and on
# the screen. Every point it clicks or probes is found in what the screen shows. Screenshots go to
# ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display or openbox.
set -uo pipefail
APP=$1
NAME=small-screen
HERE=$(dirname "$0")
source "$HERE/lib.sh"
source "$HERE/wm_screen.sh"
wm_connection_tab 1366 768

# Twelve saved connections to the test sshd, "Server 01" to "Server 12", the first connected last (it opens at
# launch) with its last comparison kept from an earlier run (the comparison bar shows at once).
IDS=()
for i in $(seq 1 12); do IDS+=("$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')"); done
python3 - "$H/.local/share/VeltoFTP/connections.json" "${IDS[@]}" <<PY
import json, sys
key = " ".join(open("$VELTO_SFTP_HOSTKEY_PUB").read().split()[:2])
json.dump([{"id": id, "name": "Server %02d" % (i + 1), "protocolType": "sftp", "host": "127.0.0.1",
            "port": int("$VELTO_SFTP_PORT"), "username": "$VELTO_SFTP_USER", "anonymous": False,
            "path": "$REMOTE", "localFolder": "$LOCAL", "trustsInvalidCertificate": False,
            "lastConnected": 800000000 - i, "trustedHostKey": key} for i, id in enumerate(sys.argv[2:])],
          open(sys.argv[1], "w"))
PY
for id in "${IDS[@]}"; do
  printf '%s' "$VELTO_SFTP_PASSWORD" | secret-tool store --label=x service com.orvandel.VeltoFTP.connection account "$id"
done
trap 'for id in "${IDS[@]}"; do secret-tool clear service com.orvandel.VeltoFTP.connection account "$id"; done
  cleanup; stop_wm_screen' EXIT
echo local > "$LOCAL/a.txt"
mkdir -p "$H/.local/share/VeltoFTP/Comparisons"
python3 - "$H/.local/share/VeltoFTP/Comparisons/${IDS[0]}.json" <<PY
import json, sys
json.dump({"comparison": {"localRoot": "$LOCAL", "remoteRoot": "$REMOTE",
                          "entries": {"a.txt": {"status": "localOnly", "newer": "local"}}},
           "hashes": {}}, open(sys.argv[1], "w"))
PY

shot_screen() { shot root "$1"; }
# blue_box FILE GEOMETRY: the box WxH+X+Y (in FILE) around the clearly blue pixels of that area; fails without
blue_box() { "$VELTO_SHOT" "$1" box "$2" "$BLUE" 2>/dev/null; }
# blue_rows FILE GEOMETRY: "TOP BOTTOM" (in FILE) of each band of rows of that area that hold blue, top down
blue_rows() { spans "$1" "$2" y 0 "$BLUE"; }
centre() { local w h x y; IFS='x+' read -r w h x y <<< "$1"; echo $((x + w / 2)) $((y + h / 2)); }
# at X Y [BUTTON [REPEAT]]: a click at a point of the screen
at() { xdotool mousemove "$1" "$2" click --repeat "${4:-1}" --delay 80 "${3:-1}"; sleep 0.4; }
key() { xdotool key "$@"; sleep 0.4; }
# focus_shows WHAT: Tab moves the focus, and the control that takes it gains accent pixels (a ring)
focus_shows() {
  local box n
  shot_screen "$T/before.png"
  key Tab
  shot_screen "$T/after.png"
  read -r box n < <(gained_focus "$T/before.png" "$T/after.png")
  if [ "$n" -ge 20 ]; then ok "$1 shows the focus ($n accent pixels at $box)"; else bad "$1 shows no focus"; fi
}

"$APP" >> "$H/log" 2>&1 &
PID=$!
pids+=("$PID")
MAIN=$(window '^VeltoFTP$' 900) || { bad "no main window"; cat "$H/log"; exit 1; }
sleep 2.5                                              # the window manager frames it; the program fits it
read -r MX MY < <(origin "$MAIN")
read -r MW MH < <(size "$MAIN")
read -r FX FY FW FH < <(frame "$MAIN")
titled "$MAIN" && ok "the window manager draws a title bar" || bad "no title bar: is openbox running?"
on_screen "$MAIN" && ok "the main window, title bar included, fits the screen ($FW x $FH at $FX,$FY)" ||
  bad "the main window's frame ($FW x $FH at $FX,$FY) leaves the ${WM_W} x ${WM_H} screen"
[ "$FW" -ge $((WM_W - 20)) ] && [ "$FH" -ge $((WM_H - 20)) ] && ok "it fills the screen" ||
  bad "it does not fill the screen ($FW x $FH)"

# The comparison bar: the window's bottom row, with the bar's text and buttons in both halves, on screen.
S=$SHOTS/small-screen-launch.png
for _ in $(seq 1 40); do
  shot_screen "$S"
  inked "$S" "$((MW / 2))x24+$MX+$((MY + MH - 30))" && inked "$S" "$((MW / 2))x24+$((MX + MW / 2))+$((MY + MH - 30))" &&
    break
  sleep 0.25
done
[ $((MY + MH)) -le "$WM_H" ] && inked "$S" "$((MW / 2))x24+$MX+$((MY + MH - 30))" &&
  inked "$S" "$((MW / 2))x24+$((MX + MW / 2))+$((MY + MH - 30))" &&
  ok "the comparison bar shows on screen at the window's bottom" || bad "the comparison bar is not on screen"

# The sidebar's selected section ("File Viewer"): the blue at the window's left edge.
SIDE=$(blue_box "$S" "$((MW / 10))x$((MH / 2))+$MX+$MY") || { bad "no selected section in the sidebar"; exit 1; }
read -r SX SY < <(centre "$SIDE")
IFS='x+' read -r _ SH _ SYT <<< "$SIDE"
# where that blue ends to the right, along its top edge above the white text: the sidebar's edge (the selected
# tab further right is blue too)
SIDE_RIGHT=$(spans "$S" "$((MW / 2))x1+$MX+$((SYT + 2))" x 0 "$BLUE" | head -1 | awk '{print $2 + 1}')
[ -n "$SIDE_RIGHT" ] || { bad "no edge of the sidebar"; exit 1; }

# The wizard: Ctrl+N opens it with the first protocol card focused; each Tab shows where the focus went.
key ctrl+n
sleep 1
for i in 1 2 3 4 5 6 7; do focus_shows "wizard, protocols: Tab $i"; done
key Escape
key ctrl+n
sleep 1
key space                                              # the focused first card, FTP
key Return                                             # Next
shot_screen "$T/details.png"
xdotool type --delay 40 example.org
sleep 0.4
shot_screen "$SHOTS/small-screen-details.png"
n=$("$VELTO_SHOT" "$T/details.png" differ "$SHOTS/small-screen-details.png")
[ "${n%.*}" -gt 40 ] && ok "the server details take what is typed at once" || bad "typing went nowhere on the details page"
for i in 1 2 3 4 5 6 7 8 9; do focus_shows "wizard, server details: Tab $i"; done
key Escape

# The ignore rules sheet, from the View menu (Alt, then the second menu, its fourth item).
key alt
key Right Down Down Down Down Return
sleep 1
shot_screen "$SHOTS/small-screen-ignore-rules.png"
for i in 1 2 3 4; do focus_shows "ignore rules: Tab $i"; done
key Escape

# Eleven more tabs: the sidebar's next section (Connections), then a double click on the next saved connection.
key Escape
at "$SX" "$SY"
key Down
sleep 0.6
shot_screen "$SHOTS/small-screen-library.png"
mapfile -t ROWS < <(blue_rows "$SHOTS/small-screen-library.png" "$((MX + MW - SIDE_RIGHT - 8))x${MH}+$((SIDE_RIGHT + 8))+$MY")
[ "${#ROWS[@]}" -ge 12 ] && ok "the library lists the twelve connections" ||
  { bad "the library shows ${#ROWS[@]} rows, not 12"; exit 1; }
ROW_X=$(((SIDE_RIGHT + MX + MW) / 2))
files_again() {   # the sidebar's first row is selected again: the new tab shows
  for _ in $(seq 1 60); do
    shot_screen "$T/files.png"
    [ "$(blue_box "$T/files.png" "$((MW / 10))x$((MH / 2))+$MX+$MY")" = "$SIDE" ] && return 0
    sleep 0.25
  done
  return 1
}
for i in $(seq 1 11); do
  [ "$i" = 1 ] || { at "$SX" "$SY"; key Down; sleep 0.4; }
  read -r top bottom <<< "${ROWS[$i]}"
  at "$ROW_X" $(((top + bottom) / 2)) 1 2
  files_again || { bad "connection $((i + 1)) opened no tab"; exit 1; }
done
sleep 1
ok "twelve tabs open"

# Ctrl+Tab, then Ctrl+Page Down: each press selects the next tab, round the end; the selected tab (the blue
# capsule in the strip, the top band of blue right of the sidebar) is whole in view every time.
RIGHT=$((MX + MW - SIDE_RIGHT - 8))
selected_tab() {   # selected_tab FILE: BOX of the selected capsule, and the signature of what it shows
  local band top bottom box
  band=$(blue_rows "$1" "${RIGHT}x$((MH / 3))+$((SIDE_RIGHT + 8))+$MY" | head -1)
  read -r top bottom <<< "$band"
  [ -n "$top" ] || return 1
  box=$(blue_box "$1" "${RIGHT}x$((bottom - top + 1))+$((SIDE_RIGHT + 8))+$top") || return 1
  echo "$box $("$VELTO_SHOT" "$1" sum "$box")"
}
for keys in ctrl+Tab ctrl+Next; do
  shot_screen "$T/tabs.png"
  read -r box0 sig0 < <(selected_tab "$T/tabs.png") || { bad "$keys: no selected tab in view"; continue; }
  w0=${box0%%x*}
  seen=" $sig0 "
  whole=1 walked=1
  for i in $(seq 1 12); do
    key "$keys"
    shot_screen "$T/tabs.png"
    read -r box sig < <(selected_tab "$T/tabs.png") || { whole=0; bad "$keys $i: the selected tab is out of view"; break; }
    w=${box%%x*}
    [ $((w - w0)) -le 3 ] && [ $((w0 - w)) -le 3 ] || { whole=0; bad "$keys $i: the selected tab is cut ($w wide, not $w0)"; }
    [ "$i" -lt 12 ] && [[ $seen == *" $sig "* ]] && { walked=0; bad "$keys $i: a tab already seen, not the next one"; }
    seen="$seen$sig "
  done
  cp "$T/tabs.png" "$SHOTS/small-screen-$keys.png"
  [ $walked = 1 ] && [ "$sig" = "$sig0" ] && ok "$keys reaches each of the twelve tabs and comes round to the first" ||
    bad "$keys did not come round after twelve presses"
  [ $whole = 1 ] && ok "$keys keeps the selected tab whole in view"
done

# The settings and the transfers windows open centred over the main window, on the screen, also when the user
# made the main window smaller and moved it off the screen's middle.
xdotool windowsize "$MAIN" $((WM_W * 3 / 4)) $((WM_H * 4 / 5))
xdotool windowmove "$MAIN" $((WM_W / 5)) $((WM_H / 10))
sleep 1
read -r FX FY FW FH < <(frame "$MAIN")
over_main() {   # over_main NAME WIDTH
  local w x y fw fh
  w=$(window "$1" "$2") || { bad "no $1 window"; return; }
  sleep 1
  read -r x y fw fh < <(frame "$w")
  local dx=$((x + fw / 2 - (FX + FW / 2))) dy=$((y + fh / 2 - (FY + FH / 2)))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] && ok "the $1 window opens centred over the main window" ||
    bad "the $1 window opens at $x,$y ($fw x $fh), not over the main window"
  on_screen "$w" && ok "the $1 window fits the screen" || bad "the $1 window leaves the screen"
}
key ctrl+comma
over_main '^General$' 400
shot_screen "$SHOTS/small-screen-settings.png"
xdotool windowactivate --sync "$MAIN" 2>/dev/null
key alt
key Right Right Down Return                            # Window, Transfers
over_main '^Transfers$' 500
shot_screen "$SHOTS/small-screen-transfers.png"
alive "$PID" && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all small-screen checks passed (screenshots in $SHOTS)"
exit $fail
