#!/bin/bash
# secondary_windows_test.sh VELTOFTP -- a returning user's launch (the welcome already seen, no backdrop drawn
# through OpenGL) on a 1366 x 768 screen with a window manager (openbox, on a display of this test's own:
# VELTO_WM_DISPLAY, else the test display's number + 10): every window after the main one shows what it holds
# on the screen, not a black rectangle: the File and View menus, the pane's context menu, Settings, Transfers
# and, on a second launch whose connection has no password left, the "Something went wrong" message box.
# Screenshots go to ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display or openbox.
set -uo pipefail
APP=$1
NAME=secondary-windows
HERE=$(dirname "$0")
source "$HERE/lib.sh"
source "$HERE/wm_screen.sh"
wm_connection_tab 1366 768
echo local > "$LOCAL/a.txt"

# visible: the program's visible windows, one id a line
visible() { xdotool search --onlyvisible --pid "$PID" --name '' 2>/dev/null | sort; }
# opened BEFORE: the largest of the program's visible windows that BEFORE (a `visible` list) did not hold (5 s)
opened() {
  local c best='' area=0 w h
  for _ in $(seq 1 50); do
    for c in $(comm -13 <(echo "$1") <(visible)); do
      read -r w h < <(size "$c")
      [ $((w * h)) -gt "$area" ] && { best=$c; area=$((w * h)); }
    done
    [ "$area" -gt 400 ] && { echo "$best"; return 0; }
    sleep 0.1
  done
  return 1
}
# draws WHAT WINDOW: the screen shows the window's content where it stands: light with dark text, not black
draws() {
  local f=$SHOTS/$NAME-$2.png x y w h geometry
  sleep 0.8                                  # mapped, framed and painted
  shot root "$f"
  read -r x y < <(origin "$3")
  read -r w h < <(size "$3")
  geometry=${w}x${h}+$x+$y
  if is "$f" "$geometry" 'share(max < 0.1) > 0.5'; then
    bad "$1 is a black rectangle on the screen ($geometry, $f)"
  elif is "$f" "$geometry" 'mean > 0.6' && is "$f" "$geometry" 'min < 0.35'; then
    ok "$1 shows its content ($geometry)"
  else
    bad "$1 shows neither its light background nor its text ($geometry, $f)"
  fi
}
key() { xdotool key "$@"; sleep 0.4; }
# titled_window TITLE: the program's visible window of exactly that title (20 s)
titled_window() {
  local c
  for _ in $(seq 1 200); do
    for c in $(xdotool search --onlyvisible --pid "$PID" --name "$1" 2>/dev/null); do
      [ "$(xdotool getwindowname "$c" 2>/dev/null)" = "$1" ] && { echo "$c"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# menu_label FILE N: "X Y" of the Nth label of the menu bar, in the main window
menu_label() { buttons "$1" "400x24+0+0" | pick "$2"; }

"$APP" >> "$H/log" 2>&1 &
PID=$!
pids+=("$PID")
MAIN=$(window '^VeltoFTP$' 900) || { bad "no main window"; cat "$H/log"; exit 1; }
sleep 2.5                                              # the window manager frames it; the tab connects
read -r MW MH < <(size "$MAIN")
shot "$MAIN" "$T/main.png"
until_shot "$MAIN" "$T/main.png" 15 lists local 1 || { bad "the connection tab does not show a.txt"; exit 1; }

# The menus: File, then View, each opened by a click on its label.
for n in 1 2; do
  what=$([ "$n" = 1 ] && echo file || echo view)
  read -r x y < <(menu_label "$T/main.png" "$n") || { bad "no menu bar label $n"; continue; }
  before=$(visible)
  click "$MAIN" "$x" "$y"
  if w=$(opened "$before"); then draws "the ${what^} menu" "$what-menu" "$w"; else bad "the ${what^} menu did not open"; fi
  key Escape
done

# The pane's context menu, on the local a.txt.
layout "$T/main.png" || bad "no connection tab"
y=$(row "$T/main.png" local 1)
before=$(visible)
click "$MAIN" $((LOCAL_X0 + 67)) "$y" 3
if w=$(opened "$before"); then draws "the pane's context menu" context-menu "$w"; else bad "no context menu"; fi
key Escape

# Settings (Ctrl+,) and Transfers (Window ▸ Transfers), each closed again by the window manager (Alt+F4).
before=$(visible)
key ctrl+comma
if w=$(opened "$before"); then draws "Settings" settings "$w"; else bad "Settings did not open"; fi
key alt+F4
read -r x y < <(menu_label "$T/main.png" 3)
click "$MAIN" "$x" "$y"
before=$(visible)                                      # the Window menu among them
key Down Return
if w=$(opened "$before"); then draws "Transfers" transfers "$w"; else bad "Transfers did not open"; fi
key alt+F4
alive "$PID" && ok "the program still runs" || bad "the program ended"

# A second launch whose connection has lost its password: the message box it opens with.
kill "$PID"
wait "$PID" 2>/dev/null
secret-tool clear service com.orvandel.VeltoFTP.connection account "$ID"
"$APP" >> "$H/log" 2>&1 &
PID=$!
pids+=("$PID")
if w=$(titled_window "Something went wrong"); then draws "the message box" message-box "$w"; else bad "no message box"; fi

[ "$fail" = 0 ] && echo "all secondary-window checks passed (screenshots in $SHOTS)"
exit "$fail"
