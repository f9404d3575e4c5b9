#!/bin/bash
# drag_drop_test.sh VELTOFTP DRAGSOURCE -- real drags with the mouse over the real program and the test
# sshd: a local row dragged onto the server pane is uploaded (the pane shows its drop highlight while the
# drag hovers) and a server row dragged onto the local pane downloaded; two files from two folders and a folder with its contents, dragged from a second program
# (DRAGSOURCE, velto_drag_source) onto the server pane, are uploaded; after a drag of a local row that is
# cancelled (Escape, or a release over the other program), a text dragged from the other program onto the
# server pane transfers nothing; a cell of the icon grid drags as a row does. Screenshots go to ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped)
# without a display.
set -uo pipefail
APP=$1
DRAG_SOURCE=$2
NAME=drag-drop
source "$(dirname "$0")/connection_tab.sh"
SOURCE_PID=
trap '[ -n "$SOURCE_PID" ] && kill -KILL "$SOURCE_PID" 2>/dev/null; cleanup' EXIT

# drag X1 Y1 X2 Y2 [escape|hold]: presses the left button at screen point 1 and moves to point 2 in small
# steps with the button held (the first ones short, so the drag starts), pauses there so the target sees
# the pointer, then releases; "escape" presses Escape before the release, "hold" keeps the button down
# (end it with `release`).
drag() {
  local x1=$1 y1=$2 x2=$3 y2=$4 i n=16
  xdotool mousemove "$x1" "$y1"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  for i in 3 6 9 12 15; do
    xdotool mousemove $((x1 + i)) $((y1 + i / 3))
    sleep 0.08
  done
  for i in $(seq 1 $n); do
    xdotool mousemove $((x1 + 15 + (x2 - x1 - 15) * i / n)) $((y1 + 5 + (y2 - y1 - 5) * i / n))
    sleep 0.08
  done
  # a few moves around the target point: each is an XDND position the target answers
  for i in 2 -2 0; do
    xdotool mousemove $((x2 + i)) $((y2 + i))
    sleep 0.3
  done
  case ${5:-} in
    escape) xdotool key Escape; sleep 0.3; release ;;
    hold) ;;
    *) release ;;
  esac
}
release() { xdotool mouseup 1; sleep 0.5; }
# at WINDOW X Y: the screen point of a point of the window
at() {
  local ox oy
  read -r ox oy < <(origin "$1")
  echo $((ox + $2)) $((oy + $3))
}
# arrives FILE ORIGINAL: FILE appears with the bytes of ORIGINAL (20 s)
arrives() {
  for _ in $(seq 1 200); do
    cmp -s "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}
listing() { (cd "$REMOTE" && find . | sort); }

head -c 300000 /dev/urandom > "$LOCAL/a-upload.bin"
head -c 1000 /dev/urandom > "$LOCAL/b-private.bin"
head -c 1000 /dev/urandom > "$LOCAL/c-private.bin"
head -c 200000 /dev/urandom > "$REMOTE/s-download.bin"
# what the other program drags: files from two folders and a folder with a subfolder
mkdir -p "$T/one" "$T/two" "$T/tree/sub"
head -c 50000 /dev/urandom > "$T/one/first.bin"
echo second > "$T/two/second.txt"
echo inner > "$T/tree/inner.txt"
head -c 70000 /dev/urandom > "$T/tree/sub/deep.bin"
chown -R "$VELTO_SFTP_OWNER" "$REMOTE"

launch
until_shot "$MAIN" "$SHOTS/drag-drop-tab.png" 20 lists server 1 ||
  { bad "the server pane lists nothing"; cat "$H/log"; exit 1; }
until_shot "$MAIN" "$SHOTS/drag-drop-tab.png" 10 lists local 3 ||
  { bad "the local pane lists nothing"; exit 1; }

# rows: the local pane lists a-upload.bin, b-private.bin, c-private.bin (then s-download.bin); the server
# pane s-download.bin (then a-upload.bin above it). The other program's window covers the middle of the
# local pane, clear of the rows; drops land on the panes' empty space below the rows, the local one below
# that window.
S=$SHOTS/drag-drop-tab.png
ROW1=$(row "$S" local 1) ROW2=$(row "$S" local 2) ROW3=$(row "$S" local 3)
read -r LOCAL_ROW1_X LOCAL_ROW1_Y < <(at "$MAIN" $((LOCAL_X0 + 67)) "$ROW1")
read -r SERVER_ROW1_X SERVER_ROW1_Y < <(at "$MAIN" $((SERVER_X0 + 54)) "$(row "$S" server 1)")
SOURCE_X=$((LOCAL_X0 + 25)) SOURCE_Y=$((ROW3 + 60))   # its window is 420 x 240
read -r LOCAL_DROP_X LOCAL_DROP_Y < <(at "$MAIN" $(((LOCAL_X0 + LOCAL_X1) / 2)) $(((SOURCE_Y + 240 + LOCAL_END) / 2)))
read -r SERVER_DROP_X SERVER_DROP_Y < <(at "$MAIN" $(((SERVER_X0 + SERVER_X1) / 2)) $(((HEADER_Y + SERVER_END) / 2)))
# the drop highlight's left and right sides on the server pane, inside the active pane's outline
highlighted() {
  is "$1" "3x300+$((SERVER_X0 + 3))+$((HEADER_Y + 88))" "$2" && is "$1" "3x300+$((SERVER_X1 - 5))+$((HEADER_Y + 88))" "$2"
}

# a. from one pane to the other
drag "$SERVER_ROW1_X" "$SERVER_ROW1_Y" "$LOCAL_DROP_X" "$LOCAL_DROP_Y"
arrives "$LOCAL/s-download.bin" "$REMOTE/s-download.bin" &&
  ok "a server row dragged onto the local pane is downloaded" || bad "no download (local: $(ls "$LOCAL" | tr '\n' ' '))"
drag "$LOCAL_ROW1_X" "$LOCAL_ROW1_Y" "$SERVER_DROP_X" "$SERVER_DROP_Y" hold
shot root "$SHOTS/drag-drop-hover.png"      # the screen: the drag icon is a window of its own
release
arrives "$REMOTE/a-upload.bin" "$LOCAL/a-upload.bin" &&
  ok "a local row dragged onto the server pane is uploaded" || bad "no upload (server: $(ls "$REMOTE" | tr '\n' ' '))"
shot "$MAIN" "$SHOTS/drag-drop-dropped.png"
highlighted "$SHOTS/drag-drop-hover.png" 'mean.b - mean.r > 0.4' &&
  ok "the server pane shows the drop highlight while the drag hovers" || bad "no drop highlight while hovering"
highlighted "$SHOTS/drag-drop-dropped.png" 'mean.b - mean.r < 0.1' && ok "the highlight goes with the drop" ||
  bad "the drop highlight stays after the drop"
[ "$(ls "$LOCAL" | wc -l) $(ls "$REMOTE" | wc -l)" = "4 2" ] && ok "nothing else was transferred" ||
  bad "local: $(ls "$LOCAL" | tr '\n' ' '), server: $(ls "$REMOTE" | tr '\n' ' ')"

# b. from another program: its window covers the middle of the local pane, clear of the rows
"$DRAG_SOURCE" "$(at "$MAIN" "$SOURCE_X" "$SOURCE_Y" | cut -d' ' -f1)" "$(at "$MAIN" "$SOURCE_X" "$SOURCE_Y" | cut -d' ' -f2)" \
  "$T/one/first.bin" "$T/two/second.txt" "$T/tree" > "$T/source.log" 2>&1 &
SOURCE_PID=$!
SOURCE=
for _ in $(seq 1 100); do
  SOURCE=$(xdotool search --onlyvisible --pid "$SOURCE_PID" --name '^Drag Source$' 2>/dev/null | head -1) && [ -n "$SOURCE" ] && break
  sleep 0.1
done
# its "Files" and "Text" areas share the top row, "No drop here" is the strip at the bottom
read -r SW SH < <(size "$SOURCE")
read -r FILES_X FILES_Y < <(at "$SOURCE" $((SW / 4)) $((SH / 3)))
read -r TEXT_X TEXT_Y < <(at "$SOURCE" $((SW * 3 / 4)) $((SH / 3)))
read -r NO_DROP_X NO_DROP_Y < <(at "$SOURCE" $((SW / 2)) $((SH - 12)))
sleep 1
drag "$FILES_X" "$FILES_Y" "$SERVER_DROP_X" "$SERVER_DROP_Y"
arrives "$REMOTE/first.bin" "$T/one/first.bin" && arrives "$REMOTE/second.txt" "$T/two/second.txt" &&
  ok "two files from two folders dropped from another program are uploaded" ||
  bad "the dropped files were not uploaded (server: $(ls "$REMOTE" | tr '\n' ' '); source: $(tr '\n' ' ' < "$T/source.log"))"
arrives "$REMOTE/tree/inner.txt" "$T/tree/inner.txt" && arrives "$REMOTE/tree/sub/deep.bin" "$T/tree/sub/deep.bin" &&
  ok "a dropped folder is uploaded with its contents" || bad "the dropped folder is incomplete ($(listing | tr '\n' ' '))"
shot root "$SHOTS/drag-drop-foreign.png"

# c. a cancelled drag of a local row leaves nothing behind for a later text drop from the other program;
# each case drags a file of its own, so that a payload left by one case cannot hide in the next
sleep 2
while read -r end row file; do
  before=$(listing)
  read -r ROW_X ROW_Y < <(at "$MAIN" $((LOCAL_X0 + 67)) "${!row}")
  case $end in
    escape) drag "$ROW_X" "$ROW_Y" "$SERVER_DROP_X" "$SERVER_DROP_Y" escape ;;
    outside) drag "$ROW_X" "$ROW_Y" "$NO_DROP_X" "$NO_DROP_Y" ;;
  esac
  drag "$TEXT_X" "$TEXT_Y" "$SERVER_DROP_X" "$SERVER_DROP_Y"
  sleep 4
  shot root "$SHOTS/drag-drop-text-after-$end.png"
  [ "$(listing)" = "$before" ] && ok "after a drag of $file cancelled ($end), a text drop uploads nothing" ||
    bad "after a drag of $file cancelled ($end), a text drop changed the server: $(diff <(echo "$before") <(listing) | tr '\n' ' ')"
done <<'CASES'
escape ROW2 b-private.bin
outside ROW3 c-private.bin
CASES
grep -q "^drag: " "$T/source.log" || bad "the other program started no drag ($(cat "$T/source.log"))"

# the row those drags held is not stuck: dragged from the icon grid, a cell is uploaded
click_tool -1                                          # Icons
sleep 1
# b-private.bin, the local pane's second cell: its caption, in the first line of text below the path bar
shot "$MAIN" "$T/icons.png"
read -r CY0 CY1 < <(spans "$T/icons.png" "$((LOCAL_X1 - LOCAL_X0 - 6))x200+$((LOCAL_X0 + 3))+$((HEADER_Y - 10))" y 1 "$INK")
CELL=$(spans "$T/icons.png" "$((LOCAL_X1 - LOCAL_X0 - 6))x$((CY1 - CY0 + 1))+$((LOCAL_X0 + 3))+$CY0" x 9 "$INK" | middles | pick 2)
read -r CELL_X CELL_Y < <(at "$MAIN" "${CELL:-0}" $(((CY0 + CY1) / 2)))
drag "$CELL_X" "$CELL_Y" "$SERVER_DROP_X" "$SERVER_DROP_Y"
arrives "$REMOTE/b-private.bin" "$LOCAL/b-private.bin" && ok "a cell of the icon grid dragged onto the server is uploaded" ||
  bad "the dragged cell was not uploaded (server: $(ls "$REMOTE" | tr '\n' ' '))"
shot root "$SHOTS/drag-drop-icons.png"

alive "$PID" && ok "the program still runs" || bad "the program ended"
kill "$SOURCE_PID" "$PID"
[ $fail = 0 ] && echo "all drag-drop checks passed (screenshots in $SHOTS)"
exit $fail
