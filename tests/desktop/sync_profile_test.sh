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
until_shot "$MAIN" "$SHOTS/sync-profile-tab.png" 20 inked 120x14+225+191 ||
  { bad "the local pane lists nothing"; exit 1; }
click "$MAIN" 838 85                                   # Compare
# the comparison bar at the bottom: its symbol, then both local rows tinted as differing
until_shot "$MAIN" "$SHOTS/sync-profile-compared.png" 20 inked 16x16+208+774 &&
  ok "the comparison bar appears" || { bad "no comparison bar"; exit 1; }
is "$SHOTS/sync-profile-compared.png" 60x40+300+166 'mean.b - mean.r > 0.05' &&
  ok "both local rows are marked as differing" || bad "the local rows are not marked"
click "$MAIN" 1195 782                                 # Save as Sync Profile…
# the editor: a card of 520 x 340 in the middle of the window, which it dims
card 520 340
until_shot "$MAIN" "$SHOTS/sync-profile-editor.png" 10 dimmed && ok "the profile editor opens over the dimmed window" ||
  { bad "no profile editor"; exit 1; }
sleep 1
shot "$MAIN" "$SHOTS/sync-profile-editor.png"
E=$SHOTS/sync-profile-editor.png
inked "$E" 200x14+$((CX + 104))+$((CY + 77)) && inked "$E" 200x14+$((CX + 104))+$((CY + 105)) &&
  ok "the editor shows both compared folders" || bad "the editor's folders are empty"
is "$E" 40x40+20+700 'mean < 0.45' && ok "the window under the editor is dimmed" || bad "the window under the editor is not dimmed"
click "$MAIN" $((CX + 465)) $((CY + 314))              # Create
sheet_closes "$MAIN" && ok "Create closes the editor" || bad "Create left the editor open"
STORE=$XDG_DATA_HOME/VeltoFTP/Sync/profiles.json
field() { python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); print(len(p) if sys.argv[2] == "count" else p[0].get(sys.argv[2], ""))' "$STORE" "$1" 2>/dev/null; }
[ "$(field count)" = 1 ] && ok "the profile is stored" || bad "profiles.json holds $(field count) profiles"
until_shot "$MAIN" "$SHOTS/sync-profile-list.png" 5 inked 16x16+215+75 && ok "the Sync list shows the profile's row" ||
  bad "no profile row in the Sync list"
click "$MAIN" 1225 83                                  # Sync Now
for _ in $(seq 1 300); do [ -n "$(field lastResult)" ] && break; sleep 0.1; done
[ "$(field lastResult)" = "2 uploaded · 0 downloaded" ] && ok "the stored result is \"2 uploaded · 0 downloaded\"" ||
  bad "the stored result is \"$(field lastResult)\""
cmp -s "$REMOTE/x.txt" "$LOCAL/x.txt" && cmp -s "$REMOTE/y.txt" "$LOCAL/y.txt" && ok "the server has both files" ||
  bad "the server holds $(ls "$REMOTE" | tr '\n' ' ')"
# the row's status line: "Hasn't run yet" ends near x = 320, "<date> · 2 uploaded · 0 downloaded" runs on
# to about 490, in grey (a failure would be red)
until_shot "$MAIN" "$SHOTS/sync-profile-synced.png" 5 is 100x10+380+93 'minima.intensity < 0.6' && ok "the row shows the result" ||
  bad "the row does not show the result"
is "$SHOTS/sync-profile-synced.png" 240x10+250+93 'mean.r - mean.g < 0.05' && ok "the result is not red" ||
  bad "the result is red"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all sync-profile checks passed (screenshots in $SHOTS)"
exit $fail
