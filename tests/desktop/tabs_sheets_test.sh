#!/bin/bash
# tabs_sheets_test.sh VELTOFTP -- a crowded tab strip and the sheets of the real program, driven by real
# clicks and wheel turns: twelve connection tabs of the test sshd (the library's Connect, twelve times), the
# last one selected and in view with "New Connection" at the strip's right end; a plain wheel over the strip
# scrolls it sideways both ways; "New Connection" opens the wizard as a card over the dimmed window, which
# takes no click outside the card and closes with Escape; the sync profile editor covers the sync screen the
# same way. Screenshots go to ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
APP=$1
NAME=tabs-sheets
source "$(dirname "$0")/connection_tab.sh"

# strip FILE: STRIP_Y0 STRIP_Y1, the tab strip's line: the selected tab's blue at the strip's left, right of the
# sidebar
strip() { read -r STRIP_Y0 STRIP_Y1 < <(spans "$1" "40x$((MH / 3))+200+0" y 0 "$BLUE"); }
# first_tab FILE: the strip shows a selected tab at its left
first_tab() { strip "$1" && blue "$1" "100x16+215+$(((STRIP_Y0 + STRIP_Y1) / 2 - 8))"; }
# blue_x FILE: the middle x of the selected tab's blue in the strip's line, right of the sidebar; -1 without
blue_x() {
  local w x
  IFS='x+' read -r w _ x _ < <("$VELTO_SHOT" "$1" box "$((MW - 190))x$((STRIP_Y1 - STRIP_Y0 + 1))+190+$STRIP_Y0" "$BLUE" 2>/dev/null)
  if [ -n "$w" ]; then echo $((x + w / 2)); else echo -1; fi
}
# connect_row FILE: the library's first row's Connect, under "New Connection" at the top right
connect_row() { top_right "$1" 2 | grep -q .; }
# sync_screen FILE: the Sync screen's "New Sync Profile" at the top right
sync_screen() { top_right "$1" 1 | grep -q .; }

launch
until_shot "$MAIN" "$SHOTS/tabs-sheets-first.png" 20 first_tab || { bad "no first tab"; exit 1; }
STRIP_Y=$(((STRIP_Y0 + STRIP_Y1) / 2))
# the sidebar's entries: File Viewer, Connections, Sync
VIEWER_Y=$(sidebar "$SHOTS/tabs-sheets-first.png" 1) CONNECTIONS_Y=$(sidebar "$SHOTS/tabs-sheets-first.png" 2)
SYNC_Y=$(sidebar "$SHOTS/tabs-sheets-first.png" 3)
for i in $(seq 2 12); do
  click "$MAIN" 70 "$CONNECTIONS_Y"                    # the sidebar's "Connections"
  until_shot "$MAIN" "$T/library.png" 5 connect_row || { bad "no Connect in the library's row"; exit 1; }
  read -r X Y < <(top_right "$T/library.png" 2)
  click "$MAIN" "$X" "$Y"                              # the row's Connect
  # the files section comes back with the new tab selected
  for _ in $(seq 1 50); do
    shot "$MAIN" "$T/tab.png"
    blue "$T/tab.png" 60x10+10+$((VIEWER_Y - 5)) && break   # "File Viewer" selected in the sidebar again
    sleep 0.2
  done
  sleep 0.5
done
sleep 1
shot "$MAIN" "$SHOTS/tabs-sheets-12.png"
S=$SHOTS/tabs-sheets-12.png
X=$(blue_x "$S")
[ "$X" -gt $((MW / 2)) ] && [ "$X" -lt $((MW - 40)) ] && ok "the last tab is selected and in view (at x $X)" ||
  bad "the selected tab is not in view (blue at x $X)"
# "New Connection": the plus at the strip's right end, right of the selected tab, the last ink of the line
read -r P0 P1 < <(spans "$S" "$((MW - X))x$((STRIP_Y1 - STRIP_Y0 + 1))+$X+$STRIP_Y0" x 2 "$INK" | tail -1)
PLUS_X=$(((${P0:-0} + ${P1:-0}) / 2))
[ $((${P1:-0} - ${P0:-0})) -ge 9 ] && [ "$PLUS_X" -gt $((MW - 40)) ] && ok "New Connection shows at the strip's right end" ||
  bad "no New Connection button at the strip's right end"

# a plain wheel (buttons 4 and 5) over the strip moves it sideways
xdotool mousemove $(($(origin "$MAIN" | cut -d' ' -f1) + MW / 2)) $(($(origin "$MAIN" | cut -d' ' -f2) + STRIP_Y))
xdotool click --repeat 30 --delay 20 4
sleep 0.5
shot "$MAIN" "$SHOTS/tabs-sheets-wheel-up.png"
X2=$(blue_x "$SHOTS/tabs-sheets-wheel-up.png")
{ [ "$X2" = -1 ] || [ "$X2" -gt "$X" ]; } && ok "wheel up scrolls the strip back (selected tab moved from x $X to $X2)" ||
  bad "wheel up does not scroll the strip (blue at $X, then $X2)"
xdotool click --repeat 40 --delay 20 5
sleep 0.5
shot "$MAIN" "$SHOTS/tabs-sheets-wheel-down.png"
X3=$(blue_x "$SHOTS/tabs-sheets-wheel-down.png")
[ "$X3" = "$X" ] && ok "wheel down scrolls it to the end again" || bad "wheel down does not bring the end back ($X3, not $X)"

# New Connection: the wizard's card over the dimmed window; a click outside it does nothing; Escape closes it
click "$MAIN" "$PLUS_X" "$STRIP_Y"
until_shot "$MAIN" "$SHOTS/tabs-sheets-wizard.png" 10 dimmed && ok "New Connection opens the wizard over the dimmed window" ||
  bad "New Connection opened no wizard"
W=$SHOTS/tabs-sheets-wizard.png
card "$W"
is "$W" 40x40+$((CX + 20))+$((CY + 60)) 'mean > 0.8' && ok "the card itself is not dimmed" || bad "the card is dimmed"
click "$MAIN" 70 "$SYNC_Y"                             # the sidebar's "Sync", under the dimmed window
shot "$MAIN" "$T/after-click.png"
dimmed "$T/after-click.png" && blue "$T/after-click.png" 60x10+10+$((VIEWER_Y - 5)) && ok "a click outside the card reaches nothing" ||
  bad "a click outside the card went through"
xdotool key Escape
sheet_closes "$MAIN" && ok "Escape closes the wizard" || bad "Escape left the wizard open"

# the sync screen's editor: a card over the dimmed screen, its buttons inside it
click "$MAIN" 70 "$SYNC_Y"                             # Sync
# the screen's empty state: its widest line of (grey) text, in the middle of the screen
until_shot "$MAIN" "$SHOTS/tabs-sheets-sync.png" 5 sync_screen || { bad "no Sync screen"; exit 1; }
read -r LINE_Y0 LINE_Y1 LINE_X0 LINE_X1 < <(
  spans "$SHOTS/tabs-sheets-sync.png" "$((MW - 230))x$((MH * 2 / 3))+210+$((MH / 6))" y 1 'i <= 0.6' | while read -r a b; do
    echo "$a $b $(spans "$SHOTS/tabs-sheets-sync.png" "$((MW - 200))x$((b - a + 1))+200+$a" x 40 'i <= 0.6' | head -1)"
  done | awk 'NF == 4 && $4 - $3 > w {w = $4 - $3; l = $0} END {print l}')
read -r X Y < <(top_right "$SHOTS/tabs-sheets-sync.png" 1)
click "$MAIN" "$X" "$Y"                                # New Sync Profile
until_shot "$MAIN" "$SHOTS/tabs-sheets-sync-editor.png" 10 dimmed && ok "the sync editor opens over the dimmed screen" ||
  bad "no sync editor"
E=$SHOTS/tabs-sheets-sync-editor.png
card "$E"
# the empty state's line, as wide as it showed, runs on right of the card: there it shows only dimmed
[ -n "$LINE_X1" ] && [ "$LINE_X1" -gt $((CX + CW + 4)) ] &&
  is "$E" "$((LINE_X1 - CX - CW - 2))x$((LINE_Y1 - LINE_Y0 + 1))+$((CX + CW + 2))+$LINE_Y0" 'max < 0.5' &&
  ok "the empty state under the editor is dimmed" || bad "the empty state shows undimmed beside the editor"
read -r X Y < <(buttons "$E" "$((CW / 2))x60+$((CX + CW / 2))+$((CY + CH - 60))" | head -1)
click "$MAIN" "${X:-0}" "${Y:-0}"                      # Cancel, the first of the foot's buttons at the right
sheet_closes "$MAIN" && ok "Cancel closes the editor" || bad "Cancel left the editor open"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all tabs-sheets checks passed (screenshots in $SHOTS)"
exit $fail
