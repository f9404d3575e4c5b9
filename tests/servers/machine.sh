# machine.sh -- sourced by servers.sh: what `install` changes on the machine outside the test folder,
# kept apart so that it can be tried with a fake systemctl (tests/scripts/).
#
#   VELTO_STATE_DIR  (/opt/veltoftp-test)      per-machine state that survives `start` (which wipes VELTO_TEST_DIR)
#   VELTO_SYS_USER   (xfer)                    the system user of vsftpd, sshd and smbd
#   VELTO_POLICY_RC_D (/usr/sbin/policy-rc.d)  where the start guard goes during the package install

STATE_DIR=${VELTO_STATE_DIR:-/opt/veltoftp-test}
SYS_USER=${VELTO_SYS_USER:-xfer}
POLICY_RC_D=${VELTO_POLICY_RC_D:-/usr/sbin/policy-rc.d}
# The distribution units of the packages the test servers come from. The tests start their own instances
# on loopback; the machine must not gain a network service that runs now or at boot because of them.
DISTRO_UNITS="vsftpd ssh smbd nmbd samba-ad-dc nginx proftpd"
NEW_UNITS_FILE=$STATE_DIR/new-units
POLICY_MARK="# veltoftp-test start guard"
SYS_USER_MARK="VeltoFTP test user"
# vsftpd's own PAM service asks pam_shells for a login shell, which the test user has not got
VSFTPD_PAM_SERVICE=veltoftp-test-vsftpd
PAM_DIR=/etc/pam.d

# units_unknown UNIT... : the units systemd has no unit file for (without systemctl: all of them)
units_unknown() {
  local u
  for u in "$@"; do
    if command -v systemctl >/dev/null; then
      [ -n "$(systemctl is-enabled "$u.service" 2>/dev/null)" ] && continue
    fi
    echo "$u"
  done
}

# Before the package install: remember which units are new to this machine. The list stays until
# settle_new_units has dealt with them, so a run killed in between settles them next time.
note_new_units() {
  mkdir -p "$STATE_DIR" || return 1
  { cat "$NEW_UNITS_FILE" 2>/dev/null; units_unknown $DISTRO_UNITS; } | sort -u > "$NEW_UNITS_FILE.tmp" &&
    mv "$NEW_UNITS_FILE.tmp" "$NEW_UNITS_FILE"
}

# After the package install: the noted units that their packages enabled or started are disabled and
# stopped again. Units the machine had before are never touched. Without systemd nothing is running and
# `systemctl disable` only removes the boot links.
settle_new_units() {
  local u state rc=0
  [ -f "$NEW_UNITS_FILE" ] || return 0
  if command -v systemctl >/dev/null; then
    while read -r u; do
      [ -n "$u" ] || continue
      state=$(systemctl is-enabled "$u.service" 2>/dev/null)
      if [ "$state" = enabled ] || [ "$state" = enabled-runtime ]; then
        echo "install: disabling $u.service, which its package enabled"
        systemctl disable --quiet "$u.service" || { echo "install: could not disable $u.service" >&2; rc=1; }
      fi
      if systemctl --quiet is-active "$u.service" 2>/dev/null; then
        echo "install: stopping $u.service, which its package started"
        systemctl stop "$u.service" || { echo "install: could not stop $u.service" >&2; rc=1; }
      fi
    done < "$NEW_UNITS_FILE"
  fi
  [ $rc = 0 ] && rm -f "$NEW_UNITS_FILE"
  return $rc
}

# During the package install, a policy-rc.d refuses to start the noted units, so that they never listen,
# not even for the seconds before settle_new_units. A policy the machine already has stays in charge.
guard_starts_on() {
  local units
  if [ -e "$POLICY_RC_D" ] && ! grep -qsF "$POLICY_MARK" "$POLICY_RC_D"; then return 0; fi
  units=$(tr '\n' ' ' < "$NEW_UNITS_FILE" 2>/dev/null)
  [ -n "${units// /}" ] || { guard_starts_off; return 0; }
  cat > "$POLICY_RC_D.tmp" <<EOF || return 1
#!/bin/sh
$POLICY_MARK: written and removed by the VeltoFTP test set-up, safe to delete.
# Refuses to start units that the test packages are installing; allows everything else.
while [ \$# -gt 0 ] && [ "\${1#-}" != "\$1" ]; do shift; done
case " $units" in *" \${1%.service} "*) ;; *) exit 0 ;; esac
case "\$2" in *start*) exit 101 ;; esac
exit 0
EOF
  chmod 755 "$POLICY_RC_D.tmp" && mv "$POLICY_RC_D.tmp" "$POLICY_RC_D"
}

guard_starts_off() {
  if grep -qsF "$POLICY_MARK" "$POLICY_RC_D"; then rm -f "$POLICY_RC_D"; fi
  return 0
}

# The system user of the test vsftpd, sshd and smbd: a login shell that runs nothing but the SFTP tests'
# scripted server, a random password made once per machine and kept in $STATE_DIR/<user>.password (root
# only). An existing account is only taken over when it looks like one this script made (no comment, or ours).
password_file() { echo "$STATE_DIR/$SYS_USER.password"; }
TEST_SHELL=$STATE_DIR/test-user-shell

# sshd runs a subsystem other than internal-sftp through the user's login shell. The one such subsystem the
# tests use is a copy of a test program that root put in /tmp/velto-sftp-misbehaving-*/server; this shell
# runs exactly that and refuses everything else, an interactive login included.
write_test_shell() {
  mkdir -p "$STATE_DIR" && cat > "$TEST_SHELL.tmp" <<'EOF' && chmod 755 "$TEST_SHELL.tmp" && mv "$TEST_SHELL.tmp" "$TEST_SHELL"
#!/bin/sh
# Login shell of the VeltoFTP test user: runs only "/tmp/velto-sftp-misbehaving-*/server --velto-misbehaving-sftp
# MODE" when root owns that program and its folder and nobody else may change them.
refuse() { echo "This account is currently not available."; exit 1; }
[ $# = 2 ] && [ "$1" = -c ] || refuse
set -f
set -- $2
[ $# = 3 ] && [ "$2" = --velto-misbehaving-sftp ] || refuse
case $1 in /tmp/velto-sftp-misbehaving-*/server) ;; *) refuse ;; esac
case $1 in *..*) refuse ;; esac
case $3 in "" | *[!a-z]*) refuse ;; esac
for f in "$1" "${1%/server}"; do
  [ ! -L "$f" ] || refuse
  case $(/usr/bin/stat -c '%u %A' "$f" 2>/dev/null) in "0 "?????-??-?) ;; *) refuse ;; esac
done
exec "$1" "$2" "$3"
EOF
}

ensure_sys_user() {
  local f gecos uid; f=$(password_file)
  write_test_shell || return 1
  if getent passwd "$SYS_USER" >/dev/null; then
    gecos=$(getent passwd "$SYS_USER" | cut -d: -f5); uid=$(id -u "$SYS_USER")
    if [ "$uid" = 0 ] || { [ -n "$gecos" ] && [ "$gecos" != "$SYS_USER_MARK" ]; }; then
      echo "install: user $SYS_USER exists and is not a VeltoFTP test user; set VELTO_SYS_USER to another name" >&2
      return 1
    fi
    if [ "$(getent passwd "$SYS_USER" | cut -d: -f5,7)" != "$SYS_USER_MARK:$TEST_SHELL" ]; then
      usermod -c "$SYS_USER_MARK" -s "$TEST_SHELL" "$SYS_USER" || return 1
    fi
  else
    useradd -m -c "$SYS_USER_MARK" -s "$TEST_SHELL" "$SYS_USER" || return 1
  fi
  mkdir -p "$STATE_DIR" || return 1
  if [ ! -s "$f" ]; then
    (umask 077 && openssl rand -hex 16 > "$f.tmp") && mv "$f.tmp" "$f" || return 1
  fi
  chown root:root "$f" && chmod 600 "$f" || return 1
  printf '%s:%s\n' "$SYS_USER" "$(cat "$f")" | chpasswd
}

sys_password() { cat "$(password_file)" 2>/dev/null; }

write_vsftpd_pam() {
  cat > "$PAM_DIR/$VSFTPD_PAM_SERVICE" <<'EOF'
# VeltoFTP test vsftpd (loopback only; which user may log in is limited in its own vsftpd.conf).
# Like the vsftpd service without pam_shells: the test user has no login shell.
auth	required	pam_listfile.so item=user sense=deny file=/etc/ftpusers onerr=succeed
@include common-account
@include common-session
@include common-auth
EOF
}
