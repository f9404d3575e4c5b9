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
until_shot "$MAIN" "$SHOTS/upload-conflict-tab.png" 20 lists server 1 || { bad "the server pane lists nothing"; exit 1; }
upload_into_conflict upload-conflict-prompt.png "$SHOTS/upload-conflict-tab.png"
prompt_button 1                                        # View Changes
# the diff sheet: a card over the dimmed window, as large as the window less a margin of 36
CX=36 CY=36 CW=$((MW - 72)) CH=$((MH - 72))
until_shot "$MAIN" "$SHOTS/upload-conflict-diff.png" 10 dimmed && ok "View Changes opens the diff sheet" ||
  { bad "no diff sheet"; exit 1; }
sleep 2
shot "$MAIN" "$SHOTS/upload-conflict-diff.png"
D=$SHOTS/upload-conflict-diff.png
R=$((CX + CW / 2))                                     # where the incoming side begins
# each side's lines of text from the top: its title, then the file's lines
side_lines() { spans "$D" "300x$((CH / 2))+$(($1 + 12))+$CY" y 1 "$INK" | middles; }
L=$(side_lines $CX) RL=$(side_lines "$R")
[ "$(wc -l <<<"$L")" -ge 4 ] && [ "$(wc -l <<<"$RL")" -ge 4 ] && ok "the sheet titles both sides over the lines" ||
  bad "the sheet has no titles or lines (left: $(echo $L), right: $(echo $RL))"
# the third line differs: tinted red on the server's side, green on the incoming side; the first two match
# (each tint is one band of lines, and the third line of text lies inside it, the first two outside)
in_band() { awk -v y="$2" '$1 <= y && y <= $2 {f = 1} END {exit !f}' <<<"$1"; }
red=$(spans "$D" "300x$((CH / 2))+$((CX + 60))+$CY" y 1 'r - g > 0.1')
green=$(spans "$D" "300x$((CH / 2))+$((R + 60))+$CY" y 1 'g - r > 0.05')
[ "$(wc -l <<<"$red")" = 1 ] && in_band "$red" "$(pick 4 <<<"$L")" && [ "$(wc -l <<<"$green")" = 1 ] &&
  in_band "$green" "$(pick 4 <<<"$RL")" && ok "the differing line is tinted on both sides" || bad "the differing line is not tinted"
! in_band "$red" "$(pick 2 <<<"$L")" && ! in_band "$red" "$(pick 3 <<<"$L")" && ! in_band "$green" "$(pick 2 <<<"$RL")" &&
  ! in_band "$green" "$(pick 3 <<<"$RL")" && ok "the matching lines are not tinted" || bad "matching lines are tinted"
# Done: the label at the right of the sheet's foot
read -r DY0 DY1 < <(spans "$D" "200x60+$((CX + CW - 200))+$((CY + CH - 60))" y 1 "$INK")
DX=$(spans "$D" "200x$((DY1 - DY0 + 1))+$((CX + CW - 200))+$DY0" x 9 "$INK" | middles | pick -1)
click "$MAIN" "${DX:-0}" $(((DY0 + DY1) / 2))          # Done
sheet_closes "$MAIN" && ok "Done closes the sheet" || bad "Done left the sheet open"
shot "$MAIN" "$SHOTS/upload-conflict-after-diff.png"
prompt "$SHOTS/upload-conflict-after-diff.png" && ok "the prompt waits for its answer" || bad "the prompt went away with the sheet"
prompt_button -1                                       # Create New
for _ in $(seq 1 100); do [ -f "$REMOTE/a 2.txt" ] && break; sleep 0.1; done
sleep 0.5
cmp -s "$REMOTE/a 2.txt" "$LOCAL/a.txt" && ok "Create New leaves \"a 2.txt\" with the local content on the server" ||
  bad "no \"a 2.txt\" with the local content on the server ($(ls "$REMOTE" | tr '\n' ' '))"
[ "$(cat "$REMOTE/a.txt")" = "$(printf 'one\ntwo\nthree server')" ] && ok "the server's a.txt is untouched" ||
  bad "the server's a.txt changed"
[ "$(ls "$REMOTE" | wc -l)" = 2 ] && ok "nothing else on the server" || bad "the server holds $(ls "$REMOTE" | tr '\n' ' ')"
# the panel now lists the finished job and the server pane the new file
until_shot "$MAIN" "$SHOTS/upload-conflict-done.png" 10 lists server 2 &&
  ok "the server pane lists the new file" || bad "the server pane does not list the new file"
until_shot "$MAIN" "$SHOTS/upload-conflict-done.png" 5 finished &&
  ok "the transfers panel shows the job finished (green check)" || bad "no finished job in the transfers panel"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all upload-conflict checks passed (screenshots in $SHOTS)"
exit $fail
