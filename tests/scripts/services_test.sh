#!/bin/bash
# The install's handling of the distribution's service units, against a fake systemctl that keeps unit
# states in files and records every call: units the machine had are never touched, units the install
# brought are disabled and stopped again, and the start guard refuses only those.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

mkdir -p "$T/bin"
cat > "$T/bin/systemctl" <<'FAKE'
#!/bin/bash
# states: $FAKE_UNITS/<unit>.state holds the is-enabled word; $FAKE_UNITS/<unit>.active exists when running
echo "$*" >> "$FAKE_UNITS/calls"
args=(); for a in "$@"; do [[ $a == -* ]] || args+=("$a"); done
verb=${args[0]}; u=${args[1]:-}; u=${u%.service}
case $verb in
  is-enabled)
    [ -f "$FAKE_UNITS/$u.state" ] || { echo "Failed to get unit file state for $u.service" >&2; exit 1; }
    s=$(cat "$FAKE_UNITS/$u.state"); echo "$s"; [ "$s" = enabled ] ;;
  is-active)
    [ -n "${FAKE_NO_SYSTEMD:-}" ] && { echo "System has not been booted with systemd" >&2; exit 1; }
    [ -f "$FAKE_UNITS/$u.active" ] ;;
  disable) echo disabled > "$FAKE_UNITS/$u.state" ;;
  stop) rm -f "$FAKE_UNITS/$u.active" ;;
esac
FAKE
chmod +x "$T/bin/systemctl"

# set_units "unit:state[:active] ..."  (state "-" = no unit file)
set_units() {
  local e u s a
  for e in $1; do
    IFS=: read -r u s a <<< "$e"
    rm -f "$FAKE_UNITS/$u.state" "$FAKE_UNITS/$u.active"
    [ "$s" = - ] || echo "$s" > "$FAKE_UNITS/$u.state"
    [ "${a:-}" = active ] && touch "$FAKE_UNITS/$u.active"
  done
  return 0
}
changes() { grep -Ev '^(--quiet )?is-(enabled|active)' "$FAKE_UNITS/calls" 2>/dev/null | sort | tr '\n' ';'; }

# name | units before the install | units after it | calls expected from settle_new_units
cases=(
  "had everything|ssh:enabled:active vsftpd:enabled:active smbd:enabled:active nmbd:disabled samba-ad-dc:masked|same|"
  "new units enabled and started|ssh:enabled:active|vsftpd:enabled:active smbd:enabled:active nmbd:enabled:active|disable --quiet nmbd.service;disable --quiet smbd.service;disable --quiet vsftpd.service;stop nmbd.service;stop smbd.service;stop vsftpd.service;"
  "no systemd running: links only|ssh:enabled|vsftpd:enabled smbd:enabled|disable --quiet smbd.service;disable --quiet vsftpd.service;"
  "new unit started but not enabled|ssh:enabled|proftpd:disabled:active|stop proftpd.service;"
  "new unit left disabled|ssh:disabled|nginx:disabled samba-ad-dc:masked|"
  "ssh disabled before, still untouched|ssh:disabled vsftpd:-|ssh:enabled:active|"
)
# one install: the state before, note_new_units, the packages' doing, settle_new_units
run_install() {  # run_install BEFORE AFTER  (in a subshell: machine.sh reads the environment when sourced)
  PATH="$T/bin:$PATH"
  source "$HERE/../servers/machine.sh"
  set_units "$1"
  note_new_units || return 1
  [ "$2" = same ] || set_units "$2"
  : > "$FAKE_UNITS/calls"
  settle_new_units >/dev/null
}
fresh() {
  FAKE_UNITS=$(mktemp -d "$T/units.XXXX") && VELTO_STATE_DIR=$(mktemp -d "$T/state.XXXX") || exit 1
  export FAKE_UNITS VELTO_STATE_DIR VELTO_POLICY_RC_D=$VELTO_STATE_DIR/policy-rc.d
}

for c in "${cases[@]}"; do
  IFS='|' read -r name before after want <<< "$c"
  fresh
  if [[ $name == "no systemd"* ]]; then export FAKE_NO_SYSTEMD=1; else unset FAKE_NO_SYSTEMD; fi
  (run_install "$before" "$after") || bad "$name: exit code $?"
  got=$(changes)
  [ "$got" = "$want" ] || bad "$name: calls '$got', expected '$want'"
  [ -e "$VELTO_STATE_DIR/new-units" ] && bad "$name: the list of new units was left behind"
done
unset FAKE_NO_SYSTEMD

# A run killed between the package install and settle_new_units: the next run still settles its units,
# although by then they look like units the machine had.
fresh
(
  PATH="$T/bin:$PATH"; source "$HERE/../servers/machine.sh"
  set_units "ssh:enabled:active vsftpd:-"; note_new_units
  set_units "vsftpd:enabled:active"            # installed, then killed
  note_new_units; : > "$FAKE_UNITS/calls"; settle_new_units >/dev/null
) || bad "interrupted run: exit code $?"
[ "$(changes)" = "disable --quiet vsftpd.service;stop vsftpd.service;" ] || bad "interrupted run: calls '$(changes)'"

# No systemctl at all: nothing to do, nothing fails.
fresh
mkdir -p "$T/nosys"
for t in bash cat sort mv rm mkdir tr grep; do ln -sf "$(command -v $t)" "$T/nosys/$t"; done
(PATH="$T/nosys"; source "$HERE/../servers/machine.sh"; note_new_units && settle_new_units) ||
  bad "without systemctl: exit code $?"

# The start guard: during the install it refuses to start the new units and nothing else.
fresh
(
  PATH="$T/bin:$PATH"; source "$HERE/../servers/machine.sh"
  set_units "ssh:enabled:active smbd:-"; note_new_units; guard_starts_on
) || bad "guard: exit code $?"
guard_cases=(
  "vsftpd start:101" "vsftpd.service start:101" "--quiet smbd restart:101" "nmbd (start):101" "nginx start:101"
  "ssh restart:0" "ssh.service start:0" "dbus start:0" "vsftpd stop:0" "smbd status:0"
)
if [ -x "$VELTO_POLICY_RC_D" ]; then
  for g in "${guard_cases[@]}"; do
    read -r -a a <<< "${g%:*}"
    n=${#a[@]}; "$VELTO_POLICY_RC_D" "${a[@]:0:n-1}" "${a[n-1]}"; rc=$?
    [ "$rc" = "${g##*:}" ] || bad "guard: '${g%:*}' gave $rc, expected ${g##*:}"
  done
else bad "guard: no policy-rc.d written"; fi
(source "$HERE/../servers/machine.sh"; guard_starts_off)
[ -e "$VELTO_POLICY_RC_D" ] && bad "guard: policy-rc.d left behind"
# a policy the machine already has is neither replaced nor removed
printf '#!/bin/sh\nexit 101\n' > "$VELTO_POLICY_RC_D"
(PATH="$T/bin:$PATH"; source "$HERE/../servers/machine.sh"; guard_starts_on && guard_starts_off)
[ "$(cat "$VELTO_POLICY_RC_D" 2>/dev/null)" = "$(printf '#!/bin/sh\nexit 101')" ] || bad "guard: the machine's own policy-rc.d was changed"

[ $fail = 0 ] && echo "services: all cases pass"
exit $fail
