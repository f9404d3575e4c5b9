#!/bin/bash
# welcome_tray_test.sh VELTOFTP XCLOSE -- the welcome screen and the tray icon with the real program on the
# test display (Xvfb, $VELTO_DISPLAY) and a HOME of its own. A first launch shows the welcome over the moving
# backdrop: only the backdrop at 0.3 s, title, subtitle and button at 3 s, no "Close"; the backdrop moves.
# Help > "Welcome to VeltoFTP" shows it again with "Close". With "showMenuBarIcon" and "runInBackground" on,
# the icon appears once a tray host (trayer) starts; closing the window keeps the process, the icon's
# "Open VeltoFTP" brings the window back and "Quit VeltoFTP" ends the process. The CPU use of the welcome
# screen over 10 s is printed (not judged). Screenshots go to ${VELTO_TEST_DIR:-/tmp}/screenshots.
# Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1 XCLOSE=$2
needs_display
for tool in xdotool xwininfo trayer; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (bash tests/servers/servers.sh install)"; exit 1; }
done
scratch welcome-tray
trap kill_started EXIT
fail=0

# white FILE GEOMETRY: how many pixels of the area are nearly white and grey (the welcome texts; the backdrop is
# coloured, and its few stars are single pixels)
WHITE='l > 0.8 && s < 0.3'
white() { count "$1" "$2" "$WHITE"; }
# accent FILE GEOMETRY: how many have the colour of the welcome button (#0a84ff, give or take)
ACCENT='dist(#0a84ff) <= 0.12'
accent() { count "$1" "$2" "$ACCENT"; }
differ() { "$VELTO_SHOT" "$1" differ "$2" "$3" 2>/dev/null; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The window fills the screen (no window manager): the title, the subtitle and the button stand in the middle
# column, "Close" at the top right under the menu bar. Where they stand is read from a screenshot that shows
# them: `parts` finds the menu bar's foot, the button (its blue) and the two lines of text above it.
read -r SW SH < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
BACKDROP="300x200+20+$((SH - 220))"
# corner FILE: CORNER, the top right below the light menu bar (the welcome's backdrop is dark; the first
# frames may be all black)
corner() {
  BAR=$(spans "$1" "1x$((SH / 4))+$((SW - 100))+0" y 0 'i > 0.5' | head -1 | cut -d' ' -f2)
  CORNER="200x90+$((SW - 200))+$((${BAR:-19} + 1))"
}
# parts FILE: TITLE, SUBTITLE and BUTTON, the areas of the welcome's parts, as the screenshot shows them: the
# button is the box of its blue in the lower half of the middle column; the title and the subtitle are the
# first two bands of white lines above it (a line counts with more than 1% of its pixels white: a star is one)
parts() {
  local column="$((SW / 2))x$((SH - ${BAR:-19} - 1))+$((SW / 4))+$((${BAR:-19} + 1))" button top bands title subtitle
  button=$("$VELTO_SHOT" "$1" box "$((SW / 2))x$((SH / 2))+$((SW / 4))+$((SH / 2))" "$ACCENT" 2>/dev/null) || return 1
  IFS='x+' read -r _ _ _ top <<<"$button"
  bands=$(SPANS_LEVEL=0.01 spans "$1" "$column" y 8 "$WHITE" | awk -v top="$top" '$2 < top' | head -2)
  title=$(pick 1 <<<"$bands") subtitle=$(pick 2 <<<"$bands")
  [ -n "$subtitle" ] || return 1
  TITLE="$((SW / 2))x$((${title#* } - ${title% *} + 1))+$((SW / 4))+${title% *}"
  SUBTITLE="$((SW / 2))x$((${subtitle#* } - ${subtitle% *} + 1))+$((SW / 4))+${subtitle% *}"
  BUTTON=$button
}

echo "== a first launch: the welcome over the moving backdrop"
home first
start
if W=$(await_main_window "$PID"); then
  sleep 0.2  # about 0.3 s after the window came
  shot "$W" "$SHOTS/welcome-0.3s.png"
  sleep 2.7
  # All three are up at 3 s; a machine busy with other work may run the animations late, so the
  # screen is looked at again for a few more seconds before that counts as a failure.
  for _ in $(seq 1 10); do
    shot "$W" "$SHOTS/welcome-3s.png"
    corner "$SHOTS/welcome-3s.png"
    t3=0 s3=0 b3=0
    if parts "$SHOTS/welcome-3s.png"; then
      t3=$(white "$SHOTS/welcome-3s.png" "$TITLE") s3=$(white "$SHOTS/welcome-3s.png" "$SUBTITLE")
      b3=$(accent "$SHOTS/welcome-3s.png" "$BUTTON")
    fi
    [ "$t3" -gt 1000 ] && [ "$s3" -gt 150 ] && [ "$b3" -gt 3000 ] && break
    sleep 0.5
  done
  # the same areas at 0.3 s
  t0=$(white "$SHOTS/welcome-0.3s.png" "${TITLE:-0x0}") s0=$(white "$SHOTS/welcome-0.3s.png" "${SUBTITLE:-0x0}")
  b0=$(accent "$SHOTS/welcome-0.3s.png" "${BUTTON:-0x0}")
  [ -n "${BUTTON:-}" ] && [ "$t0" -lt 30 ] && [ "$s0" -lt 30 ] && [ "$b0" -lt 30 ] && ok "only the backdrop at 0.3 s" ||
    bad "more than the backdrop at 0.3 s (title $t0, subtitle $s0, button $b0 pixels)"
  [ "$t3" -gt 1000 ] && ok "the title at 3 s" || bad "no title at 3 s ($t3 pixels)"
  [ "$s3" -gt 150 ] && ok "the subtitle at 3 s" || bad "no subtitle at 3 s ($s3 pixels)"
  [ "$b3" -gt 3000 ] && ok "the button at 3 s" || bad "no button at 3 s ($b3 pixels)"
  c3=$(white "$SHOTS/welcome-3s.png" "$CORNER")
  [ "$c3" -lt 30 ] && ok "no Close on a first launch" || bad "something in the Close corner ($c3 pixels)"
  sleep 0.5
  shot "$W" "$SHOTS/welcome-3.5s.png"
  moved=$(differ "$SHOTS/welcome-3s.png" "$SHOTS/welcome-3.5s.png" "$BACKDROP")
  [ "${moved:-0}" -gt 0 ] 2>/dev/null && ok "the backdrop moves ($moved pixels changed in 0.5 s)" ||
    bad "the backdrop stands still"
  before=$(ticks "$PID")
  sleep 10
  after=$(ticks "$PID")
  echo "measured: the welcome screen used $(((after - before) * 100 / $(getconf CLK_TCK) / 10))% of one core over 10 s"
  "$XCLOSE" "$W"
  ends "$PID" && ok "closing the window quits" || bad "closing the window did not end the process"
else
  bad "no window appeared"; cat "$H/log"
fi

echo "== Help > Welcome to VeltoFTP; the tray icon once a tray host runs"
home tray '{"hasSeenWelcome":true,"runInBackground":true,"showMenuBarIcon":true}'
start
if W=$(await_main_window "$PID"); then
  sleep 0.5
  shot "$W" "$SHOTS/tray-main.png"
  # The menu bar from the keyboard: Alt marks "File", Left wraps round to "Help", Down opens it.
  xdotool windowfocus --sync "$W"
  xdotool key --clearmodifiers alt
  sleep 0.3
  xdotool key Left Down
  sleep 0.5
  shot root "$SHOTS/help-menu.png"
  xdotool key Return
  sleep 3
  # The welcome's OpenGL view makes Qt build the window anew.
  W=$(await_main_window "$PID") || bad "no window after Help"
  # The title rises again on the new overlay; a busy machine may take a while.
  for _ in $(seq 1 20); do
    shot "$W" "$SHOTS/welcome-replay.png"
    t=0
    parts "$SHOTS/welcome-replay.png" && t=$(white "$SHOTS/welcome-replay.png" "$TITLE")
    [ "$t" -gt 1000 ] && break
    sleep 0.5
  done
  corner "$SHOTS/welcome-replay.png"
  [ "$t" -gt 1000 ] && ok "Help replays the welcome" || bad "no welcome after Help"
  [ "$(white "$SHOTS/welcome-replay.png" "$CORNER")" -gt 30 ] && ok "with Close" || bad "no Close in the replay"

  # The tray host starts after the program: the icon comes within a few seconds.
  trayer --edge top --align right --widthtype request --height 28 --SetDockType false --SetPartialStrut false \
    --transparent false --tint 0x404040 >> "$T/trayer.log" 2>&1 &
  TRAYER=$!; pids+=("$TRAYER")
  icon=
  for _ in $(seq 1 100); do
    for c in $(xdotool search --onlyvisible --pid "$PID" --name "" 2>/dev/null); do
      read -r w h < <(xwininfo -id "$c" 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
      [ "${w:-0}" -le 64 ] && [ "${w:-0}" -ge 8 ] && [ "${h:-0}" -ge 8 ] && [ "${h:-0}" -le 64 ] && { icon=$c; break 2; }
    done
    sleep 0.1
  done
  shot root "$SHOTS/tray-icon.png"
  if [ -n "$icon" ]; then
    ok "the tray icon appeared once trayer ran"
    # click_icon: a left click in the middle of the icon inside trayer's window opens the menu
    click_icon() {
      local x y w h
      read -r x y w h < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
      xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
      sleep 0.6
    }
    "$XCLOSE" "$W"
    no_main_window "$PID" && ok "the window closed" || bad "the window did not close"
    sleep 1
    alive "$PID" && ok "the process runs on with the tray icon" || bad "the process ended with its window"
    click_icon
    shot root "$SHOTS/tray-menu.png"
    xdotool key Down Return  # the first item: "Open VeltoFTP"
    if W=$(await_main_window "$PID"); then ok "Open VeltoFTP brought the window back"; else bad "Open VeltoFTP showed no window"; fi
    # Without a window manager the window comes back over the panel, which a dock would stay above.
    for c in $(xdotool search --onlyvisible --class trayer 2>/dev/null); do xdotool windowraise "$c"; done
    sleep 0.5
    click_icon
    shot root "$SHOTS/tray-menu-again.png"
    xdotool key Down Down Down Down Return  # the fourth item: "Quit VeltoFTP"
    ends "$PID" && ok "Quit VeltoFTP ended the process" || bad "Quit VeltoFTP did not end the process"
  else
    bad "no tray icon within 10 s of trayer starting"; cat "$H/log" "$T/trayer.log"
  fi
  kill "$TRAYER" 2>/dev/null
else
  bad "no window appeared"; cat "$H/log"
fi

[ $fail = 0 ] && echo "all welcome and tray checks passed (screenshots in $SHOTS)"
exit $fail
