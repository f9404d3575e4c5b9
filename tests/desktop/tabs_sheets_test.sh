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

# blue_x FILE: the mean x of the selected tab's blue in the strip's row (y 26-46, right of the sidebar)
blue_x() {
  convert "$1" -crop $((MW - 190))x20+190+26 +repage -fx '(b - r > 0.12) ? 1 : 0' txt:- 2>/dev/null |
    awk -F'[,:]' '/#FFFFFF|white/ {s += $1; n++} END {print (n ? int(190 + s / n) : -1)}'
}

launch
until_shot "$MAIN" "$SHOTS/tabs-sheets-first.png" 20 blue 100x16+215+34 || { bad "no first tab"; exit 1; }
# the sidebar's entries: File Viewer, Connections, Sync
VIEWER_Y=$(sidebar "$SHOTS/tabs-sheets-first.png" 1) CONNECTIONS_Y=$(sidebar "$SHOTS/tabs-sheets-first.png" 2)
SYNC_Y=$(sidebar "$SHOTS/tabs-sheets-first.png" 3)
for i in $(seq 2 12); do
  click "$MAIN" 70 "$CONNECTIONS_Y"                    # the sidebar's "Connections"
  click "$MAIN" 1230 77                                # the row's Connect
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
# "New Connection": the plus at the strip's right end, on the button's face
inked "$S" 14x14+$((MW - 36))+29 && ok "New Connection shows at the strip's right end" ||
  bad "no New Connection button at the strip's right end"

# a plain wheel (buttons 4 and 5) over the strip moves it sideways
xdotool mousemove $(($(origin "$MAIN" | cut -d' ' -f1) + 600)) $(($(origin "$MAIN" | cut -d' ' -f2) + 36))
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
click "$MAIN" $((MW - 29)) 36
card 620 500
until_shot "$MAIN" "$SHOTS/tabs-sheets-wizard.png" 10 dimmed && ok "New Connection opens the wizard over the dimmed window" ||
  bad "New Connection opened no wizard"
W=$SHOTS/tabs-sheets-wizard.png
is "$W" 40x40+$((CX + 20))+$((CY + 60)) 'mean > 0.8' && ok "the card itself is not dimmed" || bad "the card is dimmed"
click "$MAIN" 70 "$SYNC_Y"                             # the sidebar's "Sync", under the dimmed window
shot "$MAIN" "$T/after-click.png"
dimmed "$T/after-click.png" && blue "$T/after-click.png" 60x10+10+$((VIEWER_Y - 5)) && ok "a click outside the card reaches nothing" ||
  bad "a click outside the card went through"
xdotool key Escape
sheet_closes "$MAIN" && ok "Escape closes the wizard" || bad "Escape left the wizard open"

# the sync screen's editor: a card over the dimmed screen, its buttons inside it
click "$MAIN" 70 "$SYNC_Y"                             # Sync
click "$MAIN" 1200 38                                  # New Sync Profile
card 520 340
until_shot "$MAIN" "$SHOTS/tabs-sheets-sync-editor.png" 10 dimmed && ok "the sync editor opens over the dimmed screen" ||
  bad "no sync editor"
E=$SHOTS/tabs-sheets-sync-editor.png
# the empty state's line, right of the card, shows only dimmed
is "$E" 60x12+$((CX + 530))+436 'maxima.intensity < 0.5' && ok "the empty state under the editor is dimmed" ||
  bad "the empty state shows undimmed beside the editor"
click "$MAIN" $((CX + 385)) $((CY + 314))              # Cancel
sheet_closes "$MAIN" && ok "Cancel closes the editor" || bad "Cancel left the editor open"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all tabs-sheets checks passed (screenshots in $SHOTS)"
exit $fail
