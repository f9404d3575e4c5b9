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
for tool in xdotool xwininfo import convert compare trayer; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (bash tests/servers/servers.sh install)"; exit 1; }
done
scratch welcome-tray
trap kill_started EXIT
fail=0

# crop FILE GEOMETRY OUT: a part of a screenshot
crop() { convert "$1" -crop "$2" +repage "$3"; }
# white FILE: how many pixels are nearly white and grey (the welcome texts; the backdrop is coloured, and its
# few stars are single pixels)
white() { convert "$1" -colorspace HSL -fx '(u.b>0.8 && u.g<0.3)?1:0' -format '%[fx:int(mean*w*h+0.5)]' info:; }
# blue FILE: how many pixels have the colour of the welcome button (#0a84ff, give or take)
blue() { convert "$1" -fuzz 12% -fill black +opaque '#0a84ff' -fill white -opaque '#0a84ff' -colorspace Gray \
  -format '%[fx:int(mean*w*h+0.5)]' info:; }
differ() { compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The window fills the screen (no window manager): the title, subtitle and button stand in the middle
# column, "Close" at the top right under the menu bar, whose height `corner` reads from a screenshot.
read -r SW SH < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
TITLE="600x80+$((SW / 2 - 300))+$((SH / 2 - 85))"
SUBTITLE="420x40+$((SW / 2 - 210))+$((SH / 2 + 32))"
BUTTON="320x60+$((SW / 2 - 160))+$((SH - 130))"
BACKDROP="300x200+20+$((SH - 220))"
# corner FILE: CORNER, the top right below the light menu bar (the welcome's backdrop is dark; the first
# frames may be all black)
corner() {
  local bar
  bar=$(spans "$1" "1x$((SH / 4))+$((SW - 100))+0" y 0 -colorspace Gray -threshold 50% | head -1 | cut -d' ' -f2)
  CORNER="200x90+$((SW - 200))+$((${bar:-19} + 1))"
}

echo "== a first launch: the welcome over the moving backdrop"
home first
start
if W=$(await_main_window "$PID"); then
  sleep 0.2  # about 0.3 s after the window came
  import -window "$W" "$SHOTS/welcome-0.3s.png"
  sleep 2.7
  for part in TITLE SUBTITLE BUTTON; do crop "$SHOTS/welcome-0.3s.png" "${!part}" "$T/$part-0.3s.png"; done
  t0=$(white "$T/TITLE-0.3s.png") s0=$(white "$T/SUBTITLE-0.3s.png") b0=$(blue "$T/BUTTON-0.3s.png")
  # All three are up at 3 s; a machine busy with other work may run the animations late, so the
  # screen is looked at again for a few more seconds before that counts as a failure.
  for _ in $(seq 1 10); do
    import -window "$W" "$SHOTS/welcome-3s.png"
    corner "$SHOTS/welcome-3s.png"
    for part in TITLE SUBTITLE BUTTON CORNER; do crop "$SHOTS/welcome-3s.png" "${!part}" "$T/$part-3s.png"; done
    t3=$(white "$T/TITLE-3s.png") s3=$(white "$T/SUBTITLE-3s.png") b3=$(blue "$T/BUTTON-3s.png")
    [ "$t3" -gt 1000 ] && [ "$s3" -gt 150 ] && [ "$b3" -gt 3000 ] && break
    sleep 0.5
  done
  [ "$t0" -lt 30 ] && [ "$s0" -lt 30 ] && [ "$b0" -lt 30 ] && ok "only the backdrop at 0.3 s" ||
    bad "more than the backdrop at 0.3 s (title $t0, subtitle $s0, button $b0 pixels)"
  [ "$t3" -gt 1000 ] && ok "the title at 3 s" || bad "no title at 3 s ($t3 pixels)"
  [ "$s3" -gt 150 ] && ok "the subtitle at 3 s" || bad "no subtitle at 3 s ($s3 pixels)"
  [ "$b3" -gt 3000 ] && ok "the button at 3 s" || bad "no button at 3 s ($b3 pixels)"
  c3=$(white "$T/CORNER-3s.png")
  [ "$c3" -lt 30 ] && ok "no Close on a first launch" || bad "something in the Close corner ($c3 pixels)"
  crop "$SHOTS/welcome-3s.png" "$BACKDROP" "$T/a.png"
  sleep 0.5
  import -window "$W" "$SHOTS/welcome-3.5s.png"
  crop "$SHOTS/welcome-3.5s.png" "$BACKDROP" "$T/b.png"
  moved=$(differ "$T/a.png" "$T/b.png")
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
  import -window "$W" "$SHOTS/tray-main.png"
  # The menu bar from the keyboard: Alt marks "File", Left wraps round to "Help", Down opens it.
  xdotool windowfocus --sync "$W"
  xdotool key --clearmodifiers alt
  sleep 0.3
  xdotool key Left Down
  sleep 0.5
  import -window root "$SHOTS/help-menu.png"
  xdotool key Return
  sleep 3
  # The welcome's OpenGL view makes Qt build the window anew.
  W=$(await_main_window "$PID") || bad "no window after Help"
  # The title rises again on the new overlay; a busy machine may take a while.
  for _ in $(seq 1 20); do
    import -window "$W" "$SHOTS/welcome-replay.png"
    crop "$SHOTS/welcome-replay.png" "$TITLE" "$T/title.png"
    [ "$(white "$T/title.png")" -gt 1000 ] && break
    sleep 0.5
  done
  corner "$SHOTS/welcome-replay.png"
  crop "$SHOTS/welcome-replay.png" "$CORNER" "$T/corner.png"
  [ "$(white "$T/title.png")" -gt 1000 ] && ok "Help replays the welcome" || bad "no welcome after Help"
  [ "$(white "$T/corner.png")" -gt 30 ] && ok "with Close" || bad "no Close in the replay"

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
  import -window root "$SHOTS/tray-icon.png"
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
    import -window root "$SHOTS/tray-menu.png"
    xdotool key Down Return  # the first item: "Open VeltoFTP"
    if W=$(await_main_window "$PID"); then ok "Open VeltoFTP brought the window back"; else bad "Open VeltoFTP showed no window"; fi
    # Without a window manager the window comes back over the panel, which a dock would stay above.
    for c in $(xdotool search --onlyvisible --class trayer 2>/dev/null); do xdotool windowraise "$c"; done
    sleep 0.5
    click_icon
    import -window root "$SHOTS/tray-menu-again.png"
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
