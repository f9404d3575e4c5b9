#!/bin/bash
# connection_tab_test.sh VELTOFTP -- a connection tab of the real program over the test sshd, opened at
# launch from the library's last connection: the tab strip shows the profile's tab and both panes list
# their folders (the local folder holds "local-one.txt", the server's "server-one.txt" and a folder);
# a click on the local pane's first row selects it, which enables Upload. Screenshots go to
# ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
APP=$1
NAME=connection-tab
source "$(dirname "$0")/connection_tab.sh"

echo hello > "$LOCAL/local-one.txt"
echo server > "$REMOTE/server-one.txt"
mkdir "$REMOTE/server-folder"
chown -R "$VELTO_SFTP_OWNER" "$REMOTE"

launch
# the server pane's first row is the folder, drawn with the blue folder icon, once listed
until_shot "$MAIN" "$SHOTS/connection-tab.png" 20 blue 16x14+713+167 &&
  ok "the server pane lists its folder (folder first)" || bad "the server pane shows no folder row"
S=$SHOTS/connection-tab.png
not_blank "$S" && ok "the window is not blank" || bad "the window is blank"
blue "$S" 100x16+215+34 && ok "the tab strip shows the profile's tab, selected" || bad "no selected tab in the strip"
inked "$S" 120x14+736+191 && ok "the server pane lists the file below the folder" || bad "no second row on the server"
inked "$S" 120x14+225+167 && ok "the local pane lists its file" || bad "the local pane is empty"
is "$S" 60x20+200+75 'minima.intensity > 0.4' && ok "Upload is disabled without a selection" ||
  bad "Upload is enabled without a selection"
click "$MAIN" 262 174                                  # the local file
until_shot "$MAIN" "$SHOTS/connection-tab-selected.png" 5 blue 100x14+580+168 &&
  ok "a click selects the local row" || bad "the local row was not selected"
inked "$SHOTS/connection-tab-selected.png" 60x20+200+75 && ok "the selection enables Upload" ||
  bad "Upload stays disabled with a local selection"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all connection-tab checks passed (screenshots in $SHOTS)"
exit $fail
