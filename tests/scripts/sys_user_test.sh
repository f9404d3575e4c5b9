#!/bin/bash
# The test servers' system user as `install` makes it: a login shell that runs only the SFTP tests' scripted
# server, a random password made once and kept root-only, the same password on the next install; an
# account it did not make is refused.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "needs root (useradd)"; exit 77; }
T=$(mktemp -d)
export VELTO_STATE_DIR=$T/state VELTO_SYS_USER=veltochk$$
M=/tmp/velto-sftp-misbehaving-chk$$
cleanup() {
  userdel -r "$VELTO_SYS_USER" >/dev/null 2>&1; userdel -r "${VELTO_SYS_USER}b" >/dev/null 2>&1
  rm -rf "$T" "$M" "$M-gw" "$M-own" "$M-link"
}
trap cleanup EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
install_user() { (source "$HERE/../servers/machine.sh" && ensure_sys_user) >/dev/null; }
shadow_matches() {  # shadow_matches USER PASSWORD: the account's hash is of PASSWORD (libcrypt through perl)
  perl -e 'exit(crypt($ARGV[1], $ARGV[0]) eq $ARGV[0] ? 0 : 1)' "$(getent shadow "$1" | cut -d: -f2)" "$2"
}

install_user || bad "first install failed"
f=$VELTO_STATE_DIR/$VELTO_SYS_USER.password
p1=$(cat "$f" 2>/dev/null)
shell=$VELTO_STATE_DIR/test-user-shell
[ "$(getent passwd "$VELTO_SYS_USER" | cut -d: -f7)" = "$shell" ] || bad "login shell is not $shell"
[ "$(stat -c '%a %U' "$f" 2>/dev/null)" = "600 root" ] || bad "password file is not 0600 root: $(stat -c '%a %U' "$f")"
[[ $p1 =~ ^[0-9a-f]{32}$ ]] || bad "password is not 32 random hex digits: '$p1'"
shadow_matches "$VELTO_SYS_USER" "$p1" || bad "the account does not have the kept password"

# The login shell runs the scripted SFTP server the tests put in place, and nothing else.
mkdir -p "$M" "$M-gw" "$M-own" && printf '#!/bin/sh\necho "served $1 $2"\n' > "$M/server" && chmod 755 "$M" "$M/server"
cp -p "$M/server" "$M-gw/server" && chmod 775 "$M-gw/server"
cp -p "$M/server" "$M-own/server" && chown nobody "$M-own"
ln -s "$M" "$M-link"
refused="This account is currently not available."
shell_cases=(
  "$M/server --velto-misbehaving-sftp short|served --velto-misbehaving-sftp short"
  "|$refused"
  "id|$refused"
  "/bin/sh --velto-misbehaving-sftp short|$refused"
  "$M/server --velto-misbehaving-sftp short; id|$refused"
  "$M/server --velto-misbehaving-sftp ../x|$refused"
  "$M/server --other short|$refused"
  "$M/../../bin/server --velto-misbehaving-sftp short|$refused"
  "$M-gw/server --velto-misbehaving-sftp short|$refused"
  "$M-own/server --velto-misbehaving-sftp short|$refused"
  "$M-link/server --velto-misbehaving-sftp short|$refused"
)
for c in "${shell_cases[@]}"; do
  cmd=${c%%|*} want=${c#*|}
  if [ -z "$cmd" ]; then got=$(sh "$shell" 2>&1); else got=$(sh "$shell" -c "$cmd" 2>&1); fi
  [ "$got" = "$want" ] || bad "shell -c '$cmd' gave '$got', expected '$want'"
done

# a second install keeps the password, and puts it back when something else changed it
echo "$VELTO_SYS_USER:other" | chpasswd
install_user || bad "second install failed"
[ "$(cat "$f")" = "$p1" ] || bad "the second install made a new password"
shadow_matches "$VELTO_SYS_USER" "$p1" || bad "the second install did not restore the kept password"

# another machine's (or another user's) password is a different one
VELTO_SYS_USER=${VELTO_SYS_USER}b install_user || bad "install of a second user failed"
[ "$(cat "$VELTO_STATE_DIR/${VELTO_SYS_USER}b.password")" != "$p1" ] || bad "two users got the same password"

# an account with a comment of its own is somebody's, not ours
userdel -r "${VELTO_SYS_USER}b" >/dev/null 2>&1
useradd -M -c "Somebody Else" -s /bin/bash "${VELTO_SYS_USER}b"
VELTO_SYS_USER=${VELTO_SYS_USER}b install_user 2>/dev/null && bad "took over an account it did not make"
[ "$(getent passwd "${VELTO_SYS_USER}b" | cut -d: -f7)" = /bin/bash ] || bad "changed an account it did not make"
VELTO_SYS_USER=root install_user 2>/dev/null && bad "took over root"

[ $fail = 0 ] && echo "system user: all cases pass"
exit $fail
