#!/bin/bash
# session_test.sh VELTOFTP -- the test session gives every test the same fonts and a display that stays up:
# fontconfig knows only the pinned fonts (DejaVu, WenQuanYi Micro Hei, Noto Color Emoji), and the generic
# families resolve to them even in a HOME whose font folders hold another font and whose own fontconfig
# configuration prefers it and names a folder of its own; the program draws with pinned files only; the
# display does not reset when its last client leaves (a reset drops every client still connecting).
# Exits 77 (skipped) without a display.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
needs_display
needs_session
for tool in fc-list fc-match xprop; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (bash scripts/install-deps.sh)"; exit 1; }
done
scratch session
trap kill_started EXIT
fail=0

F=/usr/share/fonts/truetype
PINNED="$F/dejavu/DejaVuSans.ttf $F/dejavu/DejaVuSans-Bold.ttf $F/dejavu/DejaVuSansMono.ttf
  $F/dejavu/DejaVuSansMono-Bold.ttf $F/dejavu/DejaVuSerif.ttf $F/dejavu/DejaVuSerif-Bold.ttf $F/wqy/wqy-microhei.ttc
  $F/noto/NotoColorEmoji.ttf"
pinned() { [[ " $(echo $PINNED) " == *" $1 "* ]]; }
# few LIST: the first three of a list of files, and how many there are
few() { echo "$(echo $1 | cut -d' ' -f1-3) ($(echo $1 | wc -w) in all)"; }

# A user's fonts: a face that is not the interface font, in both user font folders and in a folder that
# the user's configuration names, which also makes it the first choice for every generic family.
home user '{"hasSeenWelcome":true}'
for d in "$H/.fonts" "$H/.local/share/fonts" "$H/more-fonts"; do
  mkdir -p "$d" && cp "$F/dejavu/DejaVuSerif.ttf" "$d/UserFace.ttf"
done
mkdir -p "$H/.config/fontconfig"
cat > "$H/.config/fontconfig/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$H/more-fonts</dir>
  <match target="pattern"><edit name="family" mode="prepend_first" binding="strong"><string>DejaVu Serif</string></edit></match>
</fontconfig>
EOF

echo "== the fonts fontconfig knows"
others=$(fc-list --format '%{file}\n' | sort -u | while read -r f; do pinned "$f" || echo "$f"; done)
[ -z "$others" ] && ok "only pinned fonts are known" || bad "fonts outside the pinned set are known: $(few "$others")"
for f in $PINNED; do
  [ -n "$(fc-list --format '%{file}\n' | grep -Fx "$f")" ] || bad "the pinned $f is missing (bash scripts/install-deps.sh)"
done

echo "== what the families resolve to"
while IFS='|' read -r pattern file; do
  got=$(fc-match --format '%{file}' "$pattern")
  [ "$got" = "$F/$file" ] && ok "\"$pattern\" is $file" || bad "\"$pattern\" is $got, not $F/$file"
done <<'CASES'
sans-serif|dejavu/DejaVuSans.ttf
Sans Serif|dejavu/DejaVuSans.ttf
sans-serif:bold|dejavu/DejaVuSans-Bold.ttf
monospace|dejavu/DejaVuSansMono.ttf
serif|dejavu/DejaVuSerif.ttf
Noto Sans|dejavu/DejaVuSans.ttf
sans-serif:lang=zh-cn|wqy/wqy-microhei.ttc
emoji|noto/NotoColorEmoji.ttf
CASES

echo "== the program's fonts"
start
if W=$(await_main_window "$PID"); then
  sleep 0.5
  shot "$W" "$SHOTS/session-main.png"
  used=$(grep -oE '/[^ ]+\.(ttf|ttc|otf|pfb|pcf(\.gz)?)$' "/proc/$PID/maps" | sort -u)
  grep -qFx "$F/dejavu/DejaVuSans.ttf" <<<"$used" && ok "the program draws with DejaVu Sans" ||
    bad "the program does not use DejaVu Sans (it has $(few "$used") open)"
  others=$(for f in $used; do pinned "$f" || echo "$f"; done)
  [ -z "$others" ] && ok "the program uses no other font" || bad "the program uses fonts outside the pinned set: $(few "$others")"
else
  bad "no window appeared"; cat "$H/log"
fi
kill "$PID" 2>/dev/null
wait "$PID" 2>/dev/null

echo "== the display when its last client leaves"
# Set by a client that leaves: a display that resets when no client is left has lost it at once.
xprop -root -f _VELTO_SESSION_PROBE 8s -set _VELTO_SESSION_PROBE "$$"
sleep 0.3
[ "$(xprop -root _VELTO_SESSION_PROBE 2>/dev/null)" = "_VELTO_SESSION_PROBE(STRING) = \"$$\"" ] &&
  ok "the display keeps its state when its last client leaves" || bad "the display reset when its last client left"
xprop -root -remove _VELTO_SESSION_PROBE 2>/dev/null

[ $fail = 0 ] && echo "all session checks passed"
exit $fail
