#!/bin/bash
# desktop-session.sh CMD...  -- run CMD inside a throw-away headless desktop session:
# private HOME + XDG dirs, a D-Bus session bus and an unlocked gnome-keyring (secrets only).
# GVfs (gvfsd, gvfsd-fuse) is D-Bus-activated on first use. Exits with CMD's exit code.
# Environment: VELTO_TEST_DIR (/tmp/velto-test): sessions live in $VELTO_TEST_DIR/sessions/;
# KEYRING_PASSWORD (keyringpw); VELTO_KEEP_SESSION=1 keeps the session dir for post-mortems.
# Only CMD writes to the console. What the bus daemon and its services (GVfs, Samba's Kerberos attempts,
# the keyring) print goes to $VELTO_TEST_DIR/sessions/s.XXXXXX.log, kept after the session.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }

BASE=${VELTO_TEST_DIR:-/tmp/velto-test}
mkdir -p "$BASE/sessions"
S=$(mktemp -d "$BASE/sessions/s.XXXXXX") || exit 1   # one per run: parallel sessions don't share a keyring or bus
mkdir -p "$S/home/.local/share" "$S/home/.config" "$S/home/.cache"; mkdir -m 700 "$S/xdg"

# One font set on every machine: the desktop tests click and read points that depend on the interface
# font's height, and a font the machine happens to have (Noto is the default sans font of many desktops)
# makes every row taller. FONTCONFIG_FILE names this configuration and nothing else: only the fonts that
# scripts/install-deps.sh installs, found by their files, none of the machine's or the user's configuration
# files and font folders. Settings and aliases are those of Debian 12's default configuration.
# The program itself keeps the user's fonts: only the session sets FONTCONFIG_FILE.
FONTS=/usr/share/fonts/truetype
cat > "$S/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$FONTS/dejavu</dir>
  <dir>$FONTS/wqy</dir>
  <dir>$FONTS/noto</dir>
  <cachedir>$S/fontconfig</cachedir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <selectfont>
    <acceptfont>
      <glob>$FONTS/dejavu/DejaVuSans.ttf</glob>
      <glob>$FONTS/dejavu/DejaVuSans-Bold.ttf</glob>
      <glob>$FONTS/dejavu/DejaVuSansMono.ttf</glob>
      <glob>$FONTS/dejavu/DejaVuSansMono-Bold.ttf</glob>
      <glob>$FONTS/dejavu/DejaVuSerif.ttf</glob>
      <glob>$FONTS/dejavu/DejaVuSerif-Bold.ttf</glob>
      <glob>$FONTS/wqy/wqy-microhei.ttc</glob>
      <glob>$FONTS/noto/NotoColorEmoji.ttf</glob>
    </acceptfont>
    <!-- the same folders hold other fonts once fonts-dejavu-extra or fonts-noto-core are installed -->
    <rejectfont><glob>*</glob></rejectfont>
  </selectfont>

  <match target="pattern">
    <edit name="antialias" mode="append"><bool>true</bool></edit>
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
    <edit name="lcdfilter" mode="append"><const>lcddefault</const></edit>
  </match>
  <!-- a family that is not one of the three generic ones falls back to sans-serif (Qt asks for "Sans Serif") -->
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>monospace</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias><family>sans-serif</family>
    <prefer><family>DejaVu Sans</family><family>WenQuanYi Micro Hei</family><family>Noto Color Emoji</family></prefer></alias>
  <alias><family>serif</family>
    <prefer><family>DejaVu Serif</family><family>WenQuanYi Micro Hei</family><family>Noto Color Emoji</family></prefer></alias>
  <alias><family>monospace</family>
    <prefer><family>DejaVu Sans Mono</family><family>WenQuanYi Micro Hei Mono</family><family>Noto Color Emoji</family></prefer></alias>
  <alias binding="same"><family>emoji</family><prefer><family>Noto Color Emoji</family></prefer></alias>

  <!-- DejaVu unhinted below 8 ppem, WenQuanYi never hinted, as their packages configure them -->
  <match target="font">
    <test name="family"><string>DejaVu Sans</string></test>
    <test name="pixelsize" compare="less"><double>7.5</double></test>
    <edit name="hinting"><bool>false</bool></edit>
  </match>
  <match target="font">
    <test name="family"><string>DejaVu Sans Mono</string></test>
    <test name="pixelsize" compare="less"><double>7.5</double></test>
    <edit name="hinting"><bool>false</bool></edit>
  </match>
  <match target="font">
    <test name="family"><string>DejaVu Serif</string></test>
    <test name="pixelsize" compare="less"><double>7.5</double></test>
    <edit name="hinting"><bool>false</bool></edit>
  </match>
  <match target="font">
    <test name="family"><string>WenQuanYi Micro Hei</string></test>
    <edit name="hinting" mode="assign"><bool>false</bool></edit>
  </match>
  <!-- the colour emoji are bitmaps: scaled to the size asked for -->
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <edit name="pixelsizefixupfactor" mode="assign">
      <divide><name target="pattern">pixelsize</name><name target="font">pixelsize</name></divide>
    </edit>
  </match>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <test name="pixelsizefixupfactor" compare="not_eq"><double>1.0</double></test>
    <edit name="matrix" mode="assign">
      <times><name>matrix</name>
        <matrix><name>pixelsizefixupfactor</name><double>0</double><double>0</double><name>pixelsizefixupfactor</name></matrix>
      </times>
    </edit>
    <edit name="size" mode="assign"><divide><name>size</name><name>pixelsizefixupfactor</name></divide></edit>
  </match>
  <!-- bold and oblique drawn from the regular face where a family has no such face -->
  <match target="font">
    <test name="slant"><const>roman</const></test>
    <test target="pattern" name="slant" compare="not_eq"><const>roman</const></test>
    <edit name="matrix" mode="assign">
      <times><name>matrix</name><matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix></times>
    </edit>
    <edit name="slant" mode="assign"><const>oblique</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
  <match target="font">
    <test name="weight" compare="less_eq"><const>medium</const></test>
    <test target="pattern" name="weight" compare="more_eq"><const>bold</const></test>
    <edit name="embolden" mode="assign"><bool>true</bool></edit>
    <edit name="weight" mode="assign"><const>bold</const></edit>
  </match>
</fontconfig>
EOF

# Set BEFORE dbus-run-session: D-Bus-activated services (gvfsd, gnome-keyring) inherit the bus
# daemon's environment, not the caller's; otherwise they write to /root. Given through env(1) and not
# exported here, so that only the session's processes carry XDG_RUNTIME_DIR=$S/xdg (used below to find them).
# The session's own output goes to the log; CMD gets the console back through fds 3 and 4.
# GVFS_REMOTE_VOLUME_MONITOR_IGNORE: no udisks/MTP/gphoto/AFC/GOA monitors, which a headless session
# does not have and which only warn that they are not supported.
LOG=$S.log
exec 3>&1 4>&2
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK \
  -u FONTCONFIG_PATH -u FONTCONFIG_SYSROOT \
  -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_FONT_DPI -u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE \
  FONTCONFIG_FILE="$S/fonts.conf" HOME="$S/home" XDG_RUNTIME_DIR="$S/xdg" XDG_DATA_HOME="$S/home/.local/share" XDG_CONFIG_HOME="$S/home/.config" \
  XDG_CACHE_HOME="$S/home/.cache" VELTO_SESSION_DIR="$S" KEYRING_PASSWORD="${KEYRING_PASSWORD:-keyringpw}" \
  GVFS_REMOTE_VOLUME_MONITOR_IGNORE=1 \
  dbus-run-session -- bash -c '
  # unlocked first: no password prompter can run headless, and gvfsd-smb asks the keyring for passwords
  printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@" >&3 2>&4 3>&- 4>&-; rc=$?
  # unmount what GVfs still has mounted, so gvfsd-fuse leaves no stale FUSE mount behind
  gio mount -l 2>/dev/null | sed -n "s/^Mount([0-9]*): .* -> //p" | while read -r m; do gio mount -u "$m" 2>/dev/null; done
  exit $rc' velto-session "$@" >> "$LOG" 2>&1
rc=$?
exec 3>&- 4>&-
[ $rc = 0 ] || echo "desktop session: exit code $rc; the session's own messages are in $LOG" >&2

# The bus is gone; its activated services (gvfsd*, gnome-keyring, volume monitors) notice and exit.
# Wait for them, then end stragglers of THIS session only (found by their XDG_RUNTIME_DIR).
ours() { grep -lsxzF "XDG_RUNTIME_DIR=$S/xdg" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | sort -u; }
for _ in $(seq 1 40); do [ -z "$(ours)" ] && break; sleep 0.05; done
for p in $(ours); do kill -TERM "$p" 2>/dev/null; done
for _ in $(seq 1 40); do [ -z "$(ours)" ] && break; sleep 0.05; done
for p in $(ours); do kill -KILL "$p" 2>/dev/null; done
if grep -qF " $S/xdg/gvfs " /proc/self/mountinfo; then fusermount3 -u -z "$S/xdg/gvfs" 2>/dev/null || umount -l "$S/xdg/gvfs"; fi
# --one-file-system: never delete through a FUSE mount into the server's share
[ "${VELTO_KEEP_SESSION:-0}" = 1 ] || rm -rf --one-file-system "$S"
exit $rc
