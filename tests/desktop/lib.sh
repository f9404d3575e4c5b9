# Helpers the desktop tests share; sourced by each (bash). They drive the real program on the test
# display with xdotool and read what it shows with xwininfo and velto_shot (tests/desktop/shot.c: the
# screenshots, and questions about their pixels, one small process each; VELTO_SHOT names it).

ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; fail=1; }

# home NAME [PREFERENCES-JSON]: a fresh HOME under $T with its own XDG folders and private runtime folder
home() {
  H=$T/$1
  mkdir -p "$H/.config/VeltoFTP" "$H/.local/share" "$H/.cache"
  mkdir -m 700 "$H/run"
  [ -n "${2:-}" ] && printf '%s' "$2" > "$H/.config/VeltoFTP/preferences.json"
  export HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache \
    XDG_RUNTIME_DIR=$H/run
}
start() { "$APP" >> "$H/log" 2>&1 & PID=$!; pids+=("$PID"); }
alive() { kill -0 "$1" 2>/dev/null; }

# window NAME WIDTH: the first visible window of $PID so named and at least WIDTH wide (20 s)
window() {
  local c
  for _ in $(seq 1 200); do
    for c in $(xdotool search --onlyvisible --pid "$PID" --name "$1" 2>/dev/null); do
      [ "$(xwininfo -id "$c" 2>/dev/null | awk '/Width:/ {print $2}')" -ge "$2" ] 2>/dev/null && { echo "$c"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# main_window PID: the id of that process's visible main window now, if any (Qt also maps a 1x1 helper
# window of the same name: the main window is the one at least 960 wide)
main_window() {
  local c
  for c in $(xdotool search --onlyvisible --pid "$1" --name "^VeltoFTP\$" 2>/dev/null); do
    [ "$(xwininfo -id "$c" 2>/dev/null | awk '/Width:/ {print $2}')" -ge 960 ] 2>/dev/null && { echo "$c"; return 0; }
  done
  return 1
}
# await_main_window PID: its main window, waiting up to 20 s for it
await_main_window() {
  for _ in $(seq 1 200); do
    main_window "$1" && return 0
    sleep 0.1
  done
  return 1
}
# no_main_window PID: its main window is gone within 10 s
no_main_window() {
  for _ in $(seq 1 100); do
    ! main_window "$1" >/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# ends PID: the process ends within 10 s, with exit code 0
ends() {
  for _ in $(seq 1 100); do
    alive "$1" || { wait "$1"; return $?; }
    sleep 0.1
  done
  return 1
}
# kill_started: the EXIT trap of tests that start several processes (`start` keeps them in pids)
pids=()
kill_started() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$T"
}

origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'; }
size() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
# click WINDOW X Y [BUTTON]: a real click at a point of the window
click() {
  local ox oy
  read -r ox oy < <(origin "$1")
  xdotool mousemove $((ox + $2)) $((oy + $3)) click "${4:-1}"
  sleep 0.4
}
# card FILE: CX CY CW CH, the card of the sheet a screenshot of the main window shows: the bright box over
# the dimmed window (a sheet that fits its content is as high as the font makes it)
card() {
  local box
  box=$("$VELTO_SHOT" "$1" box "${MW}x${MH}+0+0" 'i > 0.6' 2>/dev/null) || return 1
  IFS='x+' read -r CW CH CX CY <<<"$box"
}

# shot WINDOW|root FILE: a screenshot of the window as the screen shows it (PNG)
shot() { "$VELTO_SHOT" grab "$1" "$2" 2>/dev/null; }
# is FILE GEOMETRY TEST: the test holds for the area WxH+X+Y of the screenshot, e.g. 'mean.b - mean.r > 0.12'
# (over the area: mean.r, mean.g, mean.b and mean, min and max, the darkest and brightest channel value, and
# share(PIXEL-TEST); a pixel's r, g, b, i (its grey), s and l (HSL), dist(#RRGGBB); all from 0 to 1)
is() { "$VELTO_SHOT" "$1" is "$2" "$3" 2>/dev/null; }
# count FILE GEOMETRY PIXEL-TEST: how many of the area's pixels the test holds for
count() { "$VELTO_SHOT" "$1" count "$2" "$3" 2>/dev/null || echo 0; }
# blue FILE GEOMETRY: the area is mostly blue (a selection, a folder icon, the selected tab)
blue() { is "$1" "$2" 'mean.b - mean.r > 0.12'; }
# inked FILE GEOMETRY: the area holds dark pixels (text, an enabled button's icon)
inked() { is "$1" "$2" 'min < 0.35'; }
# green FILE GEOMETRY: a tenth of the area at least is clearly green (a thin check mark)
green() { is "$1" "$2" 'share(g - r > 0.25) > 0.1'; }
# dimmed FILE: a screenshot of the main window shows a sheet: the window's bottom right corner, outside any
# card, is dimmed
dimmed() { is "$1" "16x16+$((MW - 24))+$((MH - 24))" 'mean < 0.5'; }
# sheet_closes WINDOW: the sheet over the window goes within 5 s (its corner is bright again)
sheet_closes() {
  for _ in $(seq 1 25); do
    shot "$1" "$T/closing.png"
    dimmed "$T/closing.png" || return 0
    sleep 0.2
  done
  return 1
}
# until_shot WINDOW FILE SECONDS TEST ARGS...: screenshots of the window until TEST FILE ARGS holds
until_shot() {
  local w=$1 f=$2 n=$(($3 * 4)) t=$4
  shift 4
  for _ in $(seq 1 "$n"); do
    shot "$w" "$f"
    "$t" "$f" "$@" && return 0
    sleep 0.25
  done
  return 1
}
# not_blank FILE: more than a handful of colours
not_blank() { [ "$("$VELTO_SHOT" "$1" colours 2>/dev/null || echo 0)" -gt 20 ]; }

# needs_display: the test display as DISPLAY, else the test is skipped (exit 77)
needs_display() {
  [ -x "${VELTO_SHOT:-}" ] || { echo "FAILED: VELTO_SHOT does not name the built velto_shot (CTest sets it)"; exit 1; }
  export DISPLAY=${VELTO_DISPLAY:-}
  if [ -z "$DISPLAY" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "SKIP: no test display (VELTO_DISPLAY; tests/servers/servers.sh start provides one)"
    exit 77
  fi
}
# needs_session VAR...: the session bus (keyring) and the named test-server variables, else a failure
needs_session() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "FAILED: run inside tests/servers/desktop-session.sh"; exit 1; }
  local v
  for v in "$@"; do
    [ -n "${!v:-}" ] || { echo "FAILED: $v is not set (eval \"\$(bash tests/servers/servers.sh env)\")"; exit 1; }
  done
}
# scratch NAME: SHOTS for the screenshots and T, a fresh folder of this run
scratch() {
  BASE=${VELTO_TEST_DIR:-/tmp}
  SHOTS=$BASE/screenshots
  mkdir -p "$SHOTS"
  T=$(mktemp -d "$BASE/$1.XXXXXX") || exit 1
  # the pixels of the last screenshots velto_shot read, so that each is decoded once
  export VELTO_SHOT_CACHE=$T/.pixels
}

# ---- Points found from what the window shows ----
# The tests find what they click and read in the screenshot itself, never at a position that holds for one
# font only: rows by the bands of their text, toolbar buttons by the ink of their labels and icons, the
# panes by the lines the views draw.

# Pixel tests of what a search looks for:
INK='i <= 0.35'                # dark pixels: text, an enabled button's label and icon
BLUE='b - r > 0.12'            # blue over red: a selection
LINE='dist(#ababab) <= 0.03'   # the grey under the lists' titles
# spans FILE GEOMETRY AXIS JOIN TEST: the stretches of the area whose pixels pass the test, as "FIRST LAST"
# window coordinates, one a line: the bands of lines for AXIS y, the bands of columns for x. Stretches at
# most JOIN blank lines apart count as one. A line counts when any of its pixels passes, or with SPANS_LEVEL
# (a share, e.g. 0.9) when more than that share of them do.
spans() { "$VELTO_SHOT" "$1" spans "$2" "$3" "$4" "${SPANS_LEVEL:-0}" "$5" 2>/dev/null; }
# middles: the middle of each "FIRST LAST" line
middles() { awk '{print int(($1 + $2) / 2)}'; }
# pick N: the Nth line (1 the first, -1 the last), empty if there are fewer
pick() { if [ "$1" -lt 0 ]; then tail -n "$((-$1))" | head -1; else sed -n "$1p"; fi; }

# layout FILE: a connection tab's parts in a screenshot of the main window (MW x MH):
#   TAB_Y0 TAB_Y1        the selected tab's blue, at the left of the tab strip right of the sidebar
#   TOOL_Y0 TOOL_Y1      the toolbar: the first band of buttons drawn below the tab
#   HEADER_Y             the grey line under the lists' column titles; the rows start below it
#   LOCAL_X0 LOCAL_X1 SERVER_X0 SERVER_X1   the two lists' left and right ends (that line's two stretches)
#   LOCAL_END SERVER_END the lines below the last line of each list
# The parts but the lists' ends stay where they are while the window keeps its size: they are found once, in
# the first screenshot that shows them all (LAYOUT_FOUND), and only the ends in each.
layout() {
  [ -n "${LAYOUT_FOUND:-}" ] || layout_parts "$1" || return 1
  list_ends "$1"
}
layout_parts() {
  read -r TAB_Y0 TAB_Y1 < <(spans "$1" "40x$((MH / 3))+200+0" y 0 "$BLUE") || return 1
  read -r TOOL_Y0 TOOL_Y1 < <(spans "$1" "$((MW - 200))x$((MH / 4))+200+$((TAB_Y1 + 1))" y 0 'i <= 0.8' |
    awk '$2 - $1 >= 8') || return 1   # not the tab's rim
  # (the lists' title row may sit under the toolbar at any height: the line is the first that is this grey
  # across nine tenths of the width)
  HEADER_Y=$(SPANS_LEVEL=0.9 spans "$1" "300x$((MH / 2))+200+$TOOL_Y1" y 0 "$LINE" | head -1 | cut -d' ' -f1)
  [ -n "$HEADER_Y" ] || return 1
  read -r LOCAL_X0 LOCAL_X1 SERVER_X0 SERVER_X1 < <(spans "$1" "${MW}x1+0+$HEADER_Y" x 3 "$LINE" | awk '$2 - $1 > 100 {printf "%s %s ", $1, $2}')
  [ -n "$SERVER_X1" ] || return 1
  LAYOUT_FOUND=1
}
list_ends() {
  # down both lists' left edges: white, the alternate rows' grey or a selected row's blue, then something else
  local list='(r * 255 > 240.5 && g * 255 > 240.5 && b * 255 > 240.5) || (b - r) * 255 > 30.5' x
  for x in LOCAL SERVER; do
    local x0=${x}_X0 end
    end=$(spans "$1" "1x$((MH - HEADER_Y - 1))+$((${!x0} + 3))+$((HEADER_Y + 1))" y 0 "!($list)" | head -1 | cut -d' ' -f1)
    printf -v "${x}_END" '%s' "${end:-$MH}"
  done
}
# rows FILE local|server: the middle y of each row of that list whose name shows in dark text (a selected
# row, white on blue, does not count), from the top; after `layout`
rows() {
  local x0=${2^^}_X0 end=${2^^}_END
  spans "$1" "90x$((${!end} - HEADER_Y - 1))+$((${!x0} + 32))+$((HEADER_Y + 1))" y 2 "$INK" | middles
}
# row FILE local|server N: the middle y of the Nth such row, or nothing
row() { rows "$1" "$2" | pick "$3"; }
# tools FILE: the middle x of each enabled toolbar button (a disabled one is drawn light), from the left;
# after `layout`
tools() { spans "$1" "$((MW - 190))x$((TOOL_Y1 - TOOL_Y0 + 1))+190+$TOOL_Y0" x 9 "$INK" | middles; }
# tool FILE N: the middle x of the Nth enabled toolbar button (-1 the last)
tool() { tools "$1" | pick "$2"; }
# lists FILE local|server N: the screenshot shows a connection tab whose list shows N rows at least
lists() { layout "$1" && [ -n "$(row "$1" "$2" "$3")" ]; }
# folder_row FILE local|server N: the Nth row of the list is drawn with the blue folder icon (after `layout`)
folder_row() {
  local y x0=${2^^}_X0
  y=$(row "$1" "$2" "$3") && [ -n "$y" ] && blue "$1" "16x14+$((${!x0} + 7))+$((y - 7))"
}
# toolbar_start FILE: the toolbar's first button (Upload) has ink: it is enabled (after `layout`)
toolbar_start() { inked "$1" "80x$((TOOL_Y1 - TOOL_Y0 + 1))+190+$TOOL_Y0"; }
# buttons FILE GEOMETRY: "X Y", the middle of each label in the first line of dark text within the area, from
# the left (the buttons at a sheet's foot, a row's button)
buttons() {
  local w h x y y0 y1
  IFS='x+' read -r w h x y <<<"$2"
  read -r y0 y1 < <(spans "$1" "$2" y 1 "$INK") || return 1
  spans "$1" "${w}x$((y1 - y0 + 1))+$x+$y0" x 9 "$INK" | middles | sed "s/\$/ $(((y0 + y1) / 2))/"
}
# sidebar FILE N: the middle y of the sidebar's Nth entry (File Viewer, Connections, Sync), the selected one
# (white on blue) too
sidebar() {
  local bg
  bg=$("$VELTO_SHOT" "$1" pixel 100 $((MH - 20))) || return 1
  spans "$1" "120x$((MH / 3))+30+0" y 2 "dist($bg) > 0.05" | awk '$1 > 0' | middles | pick "$2"   # not the menu bar above it
}
# top_right FILE N: "X Y", the middle of the label of the Nth button down the window's top right corner, where
# a screen's own button ("New Connection", "New Sync Profile") stands over its first row's ("Connect",
# "Sync Now")
top_right() {
  spans "$1" "180x$((MH / 3))+$((MW - 190))+0" y 1 "$INK" | pick "$2" |
    while read -r a b; do buttons "$1" "180x$((b - a + 1))+$((MW - 190))+$a"; done
}
# below_all FILE X0 X1: "X Y", a point clear of any control: halfway between the last line of ink of the
# window's columns X0 to X1 and the window's foot, in the middle of those columns
below_all() {
  local last
  last=$(spans "$1" "$(($3 - $2))x${MH}+$2+0" y 0 "$INK" | tail -1 | cut -d' ' -f2)
  echo $((($2 + $3) / 2)) $(((${last:-0} + MH) / 2))
}
