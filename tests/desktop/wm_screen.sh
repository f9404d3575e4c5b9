# wm_screen.sh -- sourced by desktop tests that need a screen of their own with a window manager that draws
# title bars (openbox), as on a user's desktop; the shared test display has neither. Also: where a window's
# frame stands, and where the keyboard focus shows (found in the pixels, not at fixed points).

# wm_screen W H: Xvfb at W x H on VELTO_WM_DISPLAY (default: the test display's number + 10) with openbox on
# it; exports WMD, WM_W, WM_H. Exits 77 (skipped) without Xvfb or openbox.
wm_screen() {
  command -v Xvfb >/dev/null && command -v openbox >/dev/null ||
    { echo "SKIP: Xvfb or openbox missing (tests/servers/servers.sh install)"; exit 77; }
  local n
  n=${VELTO_DISPLAY:-:99}
  n=${n#:}
  n=${n%%.*}
  WMD=${VELTO_WM_DISPLAY:-:$((n + 10))}
  WM_W=$1 WM_H=$2
  n=${WMD#:}
  # a lock left by a killed Xvfb makes the next one refuse the display
  if [ -f "/tmp/.X$n-lock" ] && ! kill -0 "$(tr -dc 0-9 < "/tmp/.X$n-lock")" 2>/dev/null; then
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  fi
  Xvfb "$WMD" -screen 0 "${WM_W}x${WM_H}x24" -nolisten tcp > "${VELTO_TEST_DIR:-/tmp}/xvfb-wm.log" 2>&1 &
  WM_XVFB=$!
  for _ in $(seq 1 100); do
    xdpyinfo -display "$WMD" >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdpyinfo -display "$WMD" >/dev/null 2>&1 || { echo "FAILED: Xvfb on $WMD did not start"; exit 1; }
  DISPLAY=$WMD openbox --sm-disable > "${VELTO_TEST_DIR:-/tmp}/openbox.log" 2>&1 &
  WM_PID=$!
  # the window manager is ready once it has named itself on the root window
  for _ in $(seq 1 100); do
    DISPLAY=$WMD xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  export WMD WM_W WM_H
}
# wm_connection_tab W H: a screen of wm_screen's with openbox, and on it the connection tab's HOME and server
# folder (connection_tab.sh, with NAME and APP set by the caller); both are undone when the test exits
wm_connection_tab() {
  needs_display
  wm_screen "$1" "$2"
  VELTO_DISPLAY=$WMD source "$(dirname "${BASH_SOURCE[0]}")/connection_tab.sh"
  trap 'cleanup; stop_wm_screen' EXIT
}
stop_wm_screen() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null
  [ -n "${WM_XVFB:-}" ] && kill "$WM_XVFB" 2>/dev/null
  wait "${WM_PID:-}" "${WM_XVFB:-}" 2>/dev/null
}

# frame WINDOW: X Y W H of the window with the title bar and borders the window manager drew around it
frame() {
  local x y w h l r t b
  read -r x y < <(origin "$1")
  read -r w h < <(size "$1")
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ,)
  echo $((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))
}
# titled WINDOW: the window manager drew a title bar over it
titled() {
  local t
  t=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d , | awk '{print $3}')
  [ "${t:-0}" -gt 10 ]
}
# on_screen WINDOW: its frame lies whole on the screen
on_screen() {
  local x y w h
  read -r x y w h < <(frame "$1")
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$WM_W" ] && [ $((y + h)) -le "$WM_H" ]
}

# gained_focus BEFORE AFTER: the box WxH+X+Y around the pixels that took on the accent colour (a focus ring)
# from one screenshot to the next, and their count as a fifth field; "0x0+0+0 0" when none did
gained_focus() { "$VELTO_SHOT" "$1" gained "$2" 'b - r > 0.2'; }
