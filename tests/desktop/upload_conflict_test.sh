#!/bin/bash
# upload_conflict_test.sh VELTOFTP -- an upload onto a differing file of the test sshd with the real
# program: the conflict prompt appears, "View Changes" opens the diff sheet of the server's copy against
# the local one, and "Create New" leaves "a 2.txt" beside the untouched "a.txt" on the server.
# Screenshots go to ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
APP=$1
NAME=upload-conflict
source "$(dirname "$0")/connection_tab.sh"

printf 'one\ntwo\nthree local\n' > "$LOCAL/a.txt"
printf 'one\ntwo\nthree server\n' > "$REMOTE/a.txt"
chown -R "$VELTO_SFTP_OWNER" "$REMOTE"

launch
until_shot "$MAIN" "$SHOTS/upload-conflict-tab.png" 20 inked 120x14+736+167 ||
  { bad "the server pane lists nothing"; exit 1; }
upload_into_conflict upload-conflict-prompt.png
click "$MAIN" 865 647                                  # View Changes
# the diff sheet: a card over the dimmed window, as large as the window less a margin of 36
CX=36 CY=36 CW=$((MW - 72)) CH=$((MH - 72))
until_shot "$MAIN" "$SHOTS/upload-conflict-diff.png" 10 dimmed && ok "View Changes opens the diff sheet" ||
  { bad "no diff sheet"; exit 1; }
sleep 2
shot "$MAIN" "$SHOTS/upload-conflict-diff.png"
D=$SHOTS/upload-conflict-diff.png
R=$((CX + CW / 2))                                     # where the incoming side begins
inked "$D" 120x14+$((CX + 12))+$((CY + 12)) && inked "$D" 120x14+$((R + 2))+$((CY + 12)) && ok "the sheet titles both sides" ||
  bad "the sheet has no titles"
# the third line differs: tinted red on the server's side, green on the incoming side; the first two match
is "$D" 300x12+$((CX + 60))+$((CY + 75)) 'mean.r - mean.g > 0.1' && is "$D" 300x12+$((R + 60))+$((CY + 75)) 'mean.g - mean.r > 0.05' &&
  ok "the differing line is tinted on both sides" || bad "the differing line is not tinted"
is "$D" 300x28+$((CX + 60))+$((CY + 42)) 'mean.r - mean.g < 0.02 && mean.g - mean.r < 0.02' && ok "the matching lines are not tinted" ||
  bad "matching lines are tinted"
click "$MAIN" $((CX + CW - 52)) $((CY + CH - 24))      # Done
sheet_closes "$MAIN" && ok "Done closes the sheet" || bad "Done left the sheet open"
shot "$MAIN" "$SHOTS/upload-conflict-after-diff.png"
is "$SHOTS/upload-conflict-after-diff.png" 16x16+206+639 'mean.r - mean.b > 0.3' &&
  ok "the prompt waits for its answer" || bad "the prompt went away with the sheet"
click "$MAIN" 1227 647                                 # Create New
for _ in $(seq 1 100); do [ -f "$REMOTE/a 2.txt" ] && break; sleep 0.1; done
sleep 0.5
cmp -s "$REMOTE/a 2.txt" "$LOCAL/a.txt" && ok "Create New leaves \"a 2.txt\" with the local content on the server" ||
  bad "no \"a 2.txt\" with the local content on the server ($(ls "$REMOTE" | tr '\n' ' '))"
[ "$(cat "$REMOTE/a.txt")" = "$(printf 'one\ntwo\nthree server')" ] && ok "the server's a.txt is untouched" ||
  bad "the server's a.txt changed"
[ "$(ls "$REMOTE" | wc -l)" = 2 ] && ok "nothing else on the server" || bad "the server holds $(ls "$REMOTE" | tr '\n' ' ')"
# the panel now lists the finished job and the server pane the new file
until_shot "$MAIN" "$SHOTS/upload-conflict-done.png" 10 inked 120x14+736+191 &&
  ok "the server pane lists the new file" || bad "the server pane does not list the new file"
until_shot "$MAIN" "$SHOTS/upload-conflict-done.png" 5 green 14x14+206+720 &&
  ok "the transfers panel shows the job finished (green check)" || bad "no finished job in the transfers panel"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all upload-conflict checks passed (screenshots in $SHOTS)"
exit $fail
