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
until_shot "$MAIN" "$SHOTS/connection-tab.png" 20 folder_first &&
  ok "the server pane lists its folder (folder first)" || bad "the server pane shows no folder row"
S=$SHOTS/connection-tab.png
layout "$S"
not_blank "$S" && ok "the window is not blank" || bad "the window is blank"
[ -n "$TAB_Y0" ] && blue "$S" "100x16+215+$(((TAB_Y0 + TAB_Y1) / 2 - 8))" && ok "the tab strip shows the profile's tab, selected" ||
  bad "no selected tab in the strip"
[ -n "$(row "$S" server 2)" ] && ok "the server pane lists the file below the folder" || bad "no second row on the server"
[ -n "$(row "$S" local 1)" ] && ok "the local pane lists its file" || bad "the local pane is empty"
! toolbar_start "$S" && ok "Upload is disabled without a selection" || bad "Upload is enabled without a selection"
Y=$(row "$S" local 1)
click "$MAIN" $((LOCAL_X0 + 67)) "${Y:-0}"            # the local file
selected() { blue "$1" "100x14+$((LOCAL_X0 + 150))+$((Y - 7))"; }
until_shot "$MAIN" "$SHOTS/connection-tab-selected.png" 5 selected && ok "a click selects the local row" ||
  bad "the local row was not selected"
toolbar_start "$SHOTS/connection-tab-selected.png" && ok "the selection enables Upload" ||
  bad "Upload stays disabled with a local selection"
kill -0 "$PID" 2>/dev/null && ok "the program still runs" || bad "the program ended"

kill "$PID"
[ $fail = 0 ] && echo "all connection-tab checks passed (screenshots in $SHOTS)"
exit $fail
