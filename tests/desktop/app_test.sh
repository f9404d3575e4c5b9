#!/bin/bash
# app_test.sh VELTOFTP XCLOSE -- the real program on the test display (Xvfb, $VELTO_DISPLAY, started by
# tests/servers/servers.sh) with a HOME of its own: the window opens at the screen's available size and
# draws something, a second launch brings the running window to the front and ends, "runInBackground" keeps
# the process after its window closed, Ctrl+Q ends it, and without "runInBackground" closing the window
# ends it. XCLOSE closes a window as a window manager's close button does. The screenshots are kept in
# ${VELTO_TEST_DIR:-/tmp}/screenshots. Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1 XCLOSE=$2
needs_display
for tool in xdotool xwininfo xlogo; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (bash tests/servers/servers.sh install)"; exit 1; }
done
scratch app-test
trap kill_started EXIT
fail=0

# settled_window PID: its main window, given a moment to settle once mapped
settled_window() { await_main_window "$1" && sleep 0.3; }
top() { xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | head -1; }
hex() { printf '0x%x' "$1"; }
geometry() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
# not_blank FILE: more than a handful of colours

# No window manager on the test display: the available area is the whole screen.
screen=$(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')

echo "== a first start: the welcome, at the available size"
home first
start
if W=$(settled_window "$PID"); then
  [ "$(geometry "$W")" = "$screen" ] && ok "window at the available size $screen" ||
    bad "window is $(geometry "$W"), the available size is $screen"
  sleep 0.5
  shot "$W" "$SHOTS/welcome.png"
  not_blank "$SHOTS/welcome.png" && ok "welcome screenshot is not blank" || bad "welcome screenshot is blank"
else
  bad "no window appeared"; cat "$H/log"
fi
"$XCLOSE" "$W"
ends "$PID" && ok "closing the last window quits" || bad "closing the last window did not end the process"

echo "== the main view; a second launch raises the first and ends"
home main '{"hasSeenWelcome":true}'
start
FIRST=$PID
if W=$(settled_window "$FIRST"); then
  sleep 0.5
  shot "$W" "$SHOTS/main.png"
  not_blank "$SHOTS/main.png" && ok "main view screenshot is not blank" || bad "main view screenshot is blank"
  xlogo -geometry 500x400+100+100 2>/dev/null & LOGO=$!; pids+=("$LOGO")
  for _ in $(seq 1 50); do [ -n "$(xdotool search --onlyvisible --name "^xlogo$" 2>/dev/null)" ] && break; sleep 0.1; done
  L=$(xdotool search --onlyvisible --name "^xlogo$" | head -1)  # Xt sets no _NET_WM_PID
  xdotool windowfocus "$L"
  [ "$(top)" = "$(hex "$L")" ] && ok "another window covers VeltoFTP" || bad "the other window is not on top"
  start
  SECOND=$PID
  ends "$SECOND" && ok "the second launch ends (exit code 0)" || bad "the second launch did not end cleanly"
  sleep 0.3
  [ "$(top)" = "$(hex "$W")" ] && ok "the running window is raised" || bad "the running window was not raised"
  # (The keyboard focus is not checked: without a window manager the X server ignores a focus request
  # stamped before the other window took the focus.)
  alive "$FIRST" && ok "the first instance still runs" || bad "the first instance ended"
  kill "$LOGO"
else
  bad "no window appeared"; cat "$H/log"
fi
kill "$FIRST" 2>/dev/null

echo "== runInBackground: the process stays without a window; a launch shows it again; Ctrl+Q ends it"
home background '{"hasSeenWelcome":true,"runInBackground":true}'
start
if W=$(settled_window "$PID"); then
  "$XCLOSE" "$W"
  no_main_window "$PID" && ok "the window closed" || bad "the window did not close"
  sleep 1
  alive "$PID" && ok "the process runs on without a window" || bad "the process ended with its window"
  "$APP" >> "$H/log" 2>&1 && ok "a second launch asked it to show its window" || bad "the second launch failed"
  if W=$(settled_window "$PID"); then
    ok "the window is back"
    [ "$(geometry "$W")" = "$screen" ] && ok "again at the available size" || bad "back at $(geometry "$W")"
    xdotool windowfocus --sync "$W"
    xdotool key --clearmodifiers ctrl+q
    ends "$PID" && ok "Ctrl+Q ends it" || bad "Ctrl+Q did not end it"
  else
    bad "the window did not come back"
  fi
else
  bad "no window appeared"; cat "$H/log"
fi

[ $fail = 0 ] && echo "all desktop checks passed (screenshots in $SHOTS)"
exit $fail
