#!/bin/bash
# pane_folder_test.sh VELTOFTP -- uploads and renames of the real program on the test sshd keep to the folder
# they were meant for while the server pane shows another one:
# 1. "Create New" answered after the server pane has moved into a subfolder names the upload against the
#    upload's own folder ("a 3.txt" beside "a.txt" and "a 2.txt", both untouched), not the subfolder's;
# 2. a row left over under the "Permission denied" banner of a folder that cannot be listed is renamed
#    in its own folder, not moved into the one that failed.
# Screenshots go to ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
APP=$1
NAME=pane-folder
source "$(dirname "$0")/connection_tab.sh"

# Return on a selected row starts its rename
printf '{"hasSeenWelcome":true,"openLastConnectionOnLaunch":true,"returnKeyRenames":true}' \
  > "$H/.config/VeltoFTP/preferences.json"
printf 'local\n' > "$LOCAL/a.txt"
printf 'server one\n' > "$REMOTE/a.txt"
printf 'server two\n' > "$REMOTE/a 2.txt"
mkdir "$REMOTE/box"
printf 'inside\n' > "$REMOTE/box/inside.txt"
chown -R "$VELTO_SFTP_OWNER" "$REMOTE"

# 1. Create New after the server pane moved on
launch
until_shot "$MAIN" "$SHOTS/pane-folder-tab.png" 20 folder_first ||
  { bad "the server pane lists no folder"; exit 1; }
upload_into_conflict pane-folder-prompt.png "$SHOTS/pane-folder-tab.png"
click_row server 1 "$SHOTS/pane-folder-tab.png"       # the folder box, first on the server ...
xdotool click --repeat 2 --delay 80 1                  # ... opened
# box holds one file, drawn without the folder icon
in_box() { lists "$1" server 1 && ! folder_row "$1" server 1; }
until_shot "$MAIN" "$SHOTS/pane-folder-box.png" 10 in_box &&
  ok "the server pane shows the subfolder" || bad "the server pane did not open the subfolder"
prompt_button -1                                       # Create New
for _ in $(seq 1 100); do [ -f "$REMOTE/a 3.txt" ] && break; sleep 0.1; done
sleep 0.5
cmp -s "$REMOTE/a 3.txt" "$LOCAL/a.txt" && ok "Create New names the upload \"a 3.txt\" in its own folder" ||
  bad "no \"a 3.txt\" with the local content ($(ls "$REMOTE" | tr '\n' ' '))"
[ "$(cat "$REMOTE/a 2.txt")" = "server two" ] && ok "the server's \"a 2.txt\" is untouched" ||
  bad "the server's \"a 2.txt\" was overwritten"
[ "$(cat "$REMOTE/a.txt")" = "server one" ] && ok "the server's a.txt is untouched" || bad "the server's a.txt changed"
[ "$(ls "$REMOTE/box")" = "inside.txt" ] && ok "nothing went into the subfolder" ||
  bad "the subfolder holds $(ls "$REMOTE/box" | tr '\n' ' ')"
kill "$PID"; wait "$PID" 2>/dev/null; PID=

# 2. Rename a row left over from a listing that failed
rm -rf "$REMOTE"/*
printf 'bee\n' > "$REMOTE/b.txt"
mkdir "$REMOTE/locked"
chown -R "$VELTO_SFTP_OWNER" "$REMOTE"
chmod 0300 "$REMOTE/locked"                            # writable, not listable
launch
until_shot "$MAIN" "$SHOTS/pane-folder-rename-tab.png" 20 folder_first ||
  { bad "the server pane lists no folder"; exit 1; }
click_row server 1 "$SHOTS/pane-folder-rename-tab.png"   # locked
xdotool click --repeat 2 --delay 80 1
sleep 2
shot "$MAIN" "$SHOTS/pane-folder-denied.png"
# the banner, tinted red, at the foot of the server pane; the old rows above it
P=$SHOTS/pane-folder-denied.png
layout "$P"
[ -n "$(spans "$P" "200x$((MH / 2))+$((SERVER_X0 + 34))+$((MH / 2))" y 1 'r - b > 0.15' | awk '$2 - $1 >= 10')" ] &&
  ok "the folder that cannot be listed shows the error banner" || bad "no error banner"
[ -n "$(row "$P" server 2)" ] && ok "the old rows stay under the banner" || bad "the old rows went away"
click_row server 2 "$P"                                # b.txt, left over
xdotool key Return                                     # starts its rename, the whole name selected
sleep 0.5
xdotool type --delay 40 "b2.txt"
shot "$MAIN" "$SHOTS/pane-folder-renaming.png"
xdotool key Return
for _ in $(seq 1 50); do [ -e "$REMOTE/b2.txt" ] || [ -e "$REMOTE/locked/b2.txt" ] && break; sleep 0.1; done
chmod 0700 "$REMOTE/locked"
[ -f "$REMOTE/b2.txt" ] && [ "$(cat "$REMOTE/b2.txt")" = bee ] && ok "the row is renamed in its own folder" ||
  bad "no b2.txt beside the folder ($(ls "$REMOTE" | tr '\n' ' '))"
[ -z "$(ls "$REMOTE/locked")" ] && ok "nothing moved into the folder that failed" ||
  bad "the folder that failed holds $(ls "$REMOTE/locked" | tr '\n' ' ')"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all pane-folder checks passed (screenshots in $SHOTS)"
exit $fail
