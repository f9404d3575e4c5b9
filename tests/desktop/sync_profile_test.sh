#!/bin/bash
# sync_profile_test.sh VELTOFTP -- from a comparison to a sync with the real program over the test sshd:
# two local files missing on the server, Compare, "Save as Sync Profile…", Create, Sync Now: the server has
# both files, the profile's stored result is "2 uploaded · 0 downloaded" and its row shows it. Screenshots
# go to ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
APP=$1
NAME=sync-profile
source "$(dirname "$0")/connection_tab.sh"

echo first > "$LOCAL/x.txt"
echo second > "$LOCAL/y.txt"

launch
until_shot "$MAIN" "$SHOTS/sync-profile-tab.png" 20 lists local 2 || { bad "the local pane lists nothing"; exit 1; }
click_tool -4                                          # Compare (then Refresh, List, Icons)
# compared FILE: the comparison bar at the bottom, below the local list, shows its symbol (BAR_Y0 BAR_Y1)
compared() {
  layout "$1" && read -r BAR_Y0 BAR_Y1 < <(spans "$1" "30x$((MH - LOCAL_END))+205+$LOCAL_END" y 1 "$INK" | tail -1)
}
until_shot "$MAIN" "$SHOTS/sync-profile-compared.png" 20 compared && ok "the comparison bar appears" ||
  { bad "no comparison bar"; exit 1; }
C=$SHOTS/sync-profile-compared.png
Y1=$(row "$C" local 1) Y2=$(row "$C" local 2)
[ -n "$Y2" ] && is "$C" "60x$((Y2 - Y1 + 8))+$((LOCAL_X0 + 105))+$((Y1 - 4))" 'mean.b - mean.r > 0.05' &&
  ok "both local rows are marked as differing" || bad "the local rows are not marked"
# Save as Sync Profile…: the bar's last button
read -r X Y < <(buttons "$C" "$((MW / 2))x$((BAR_Y1 - BAR_Y0 + 13))+$((MW / 2))+$((BAR_Y0 - 6))" | tail -1)
click "$MAIN" "${X:-0}" "${Y:-0}"
# the editor: a card in the middle of the window, which it dims
until_shot "$MAIN" "$SHOTS/sync-profile-editor.png" 10 dimmed && ok "the profile editor opens over the dimmed window" ||
  { bad "no profile editor"; exit 1; }
sleep 1
shot "$MAIN" "$SHOTS/sync-profile-editor.png"
E=$SHOTS/sync-profile-editor.png
card "$E"
# the labels' lines down the card's left: Name, Connection, Local folder, Server folder, ...; the folders'
# fields right of the third and fourth
LABELS=$(spans "$E" "80x$((CH - 80))+$((CX + 16))+$CY" y 2 "$INK" | middles)
L3=$(pick 3 <<<"$LABELS") L4=$(pick 4 <<<"$LABELS")
[ -n "$L4" ] && inked "$E" "200x10+$((CX + 104))+$((L3 - 5))" && inked "$E" "200x10+$((CX + 104))+$((L4 - 5))" &&
  ok "the editor shows both compared folders" || bad "the editor's folders are empty"
is "$E" "40x40+20+$((MH - 100))" 'mean < 0.45' && ok "the window under the editor is dimmed" || bad "the window under the editor is not dimmed"
read -r X Y < <(buttons "$E" "$((CW / 2))x60+$((CX + CW / 2))+$((CY + CH - 60))" | tail -1)
click "$MAIN" "${X:-0}" "${Y:-0}"                      # Create
sheet_closes "$MAIN" && ok "Create closes the editor" || bad "Create left the editor open"
STORE=$XDG_DATA_HOME/VeltoFTP/Sync/profiles.json
field() { python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); print(len(p) if sys.argv[2] == "count" else p[0].get(sys.argv[2], ""))' "$STORE" "$1" 2>/dev/null; }
[ "$(field count)" = 1 ] && ok "the profile is stored" || bad "profiles.json holds $(field count) profiles"
# the Sync list: right of the screen's title, the profile's row; its lines of text: the name (in black), the
# folders and the status line; its Sync Now button under the screen's New Sync Profile
listed() { [ -n "$(spans "$1" "300x$((MH / 3))+250+20" y 1 "$INK")" ]; }
until_shot "$MAIN" "$SHOTS/sync-profile-list.png" 5 listed && ok "the Sync list shows the profile's row" ||
  bad "no profile row in the Sync list"
# status FILE: the status line (the row's third line of text, grey): its band, and where its text ends
status() {
  local y0
  y0=$(spans "$1" "300x$((MH / 3))+250+20" y 1 "$INK" | head -1 | cut -d' ' -f1)
  [ -n "$y0" ] || return 1
  read -r S_Y0 S_Y1 < <(spans "$1" "600x$((MH / 4))+250+$((y0 - 2))" y 1 'i <= 0.6' | pick 3)
  S_END=$(spans "$1" "900x$((S_Y1 - S_Y0 + 1))+250+$S_Y0" x 9 'i <= 0.6' | tail -1 | cut -d' ' -f2)
}
status "$SHOTS/sync-profile-list.png"
BEFORE_END=$S_END
read -r X Y < <(top_right "$SHOTS/sync-profile-list.png" 2)
click "$MAIN" "${X:-0}" "${Y:-0}"                      # Sync Now
for _ in $(seq 1 300); do [ -n "$(field lastResult)" ] && break; sleep 0.1; done
[ "$(field lastResult)" = "2 uploaded · 0 downloaded" ] && ok "the stored result is \"2 uploaded · 0 downloaded\"" ||
  bad "the stored result is \"$(field lastResult)\""
cmp -s "$REMOTE/x.txt" "$LOCAL/x.txt" && cmp -s "$REMOTE/y.txt" "$LOCAL/y.txt" && ok "the server has both files" ||
  bad "the server holds $(ls "$REMOTE" | tr '\n' ' ')"
# the row's status line: "Hasn't run yet" before, "<date> · 2 uploaded · 0 downloaded" now, which runs on much
# further, in grey (a failure would be red)
longer() { status "$1" && [ "${S_END:-0}" -gt $((${BEFORE_END:-9999} + 60)) ]; }
until_shot "$MAIN" "$SHOTS/sync-profile-synced.png" 5 longer && ok "the row shows the result" ||
  bad "the row does not show the result"
is "$SHOTS/sync-profile-synced.png" "$((S_END - 250))x$((S_Y1 - S_Y0 + 1))+250+$S_Y0" 'mean.r - mean.g < 0.05' &&
  ok "the result is not red" || bad "the result is red"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all sync-profile checks passed (screenshots in $SHOTS)"
exit $fail
