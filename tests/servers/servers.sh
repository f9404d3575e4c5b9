#!/bin/bash
# servers.sh install|start|stop|check|env|status|sshd-rekey [1|2]|start-one NAME|stop-one NAME
#
# Loopback-only test servers for VeltoFTP's integration tests (Debian 12, run as root):
#   pure-ftpd   MLSD + explicit FTPS, virtual user alice/alicepw           FTP_MLSD_PORT     (2121)
#   vsftpd      no MLSD (LIST -a) + explicit FTPS, system user xfer       FTP_LIST_PORT     (2122)
#   vsftpd      implicit FTPS (TLS from the first byte), xfer              FTP_IMPLICIT_PORT (2123)
#   sshd        SFTP, xfer                                                 SFTP_PORT         (2222)
#   sshd #2     same data and user, different host keys                    SFTP_PORT2        (2223)
#   sshd        same data, user and host keys as #1, SFTP refuses every rename SFTP_NORENAME_PORT (2224)
#   pure-ftpd   same data and user as the first, renames turned off (-G)   FTP_NORENAME_PORT (2124)
#   apache2     WebDAV, davuser/davpw: http, https, and http ignoring Range DAV_PORT/DAVS_PORT/DAV_NORANGE_PORT (8080/8443/8081)
#   smbd        share "share", xfer                                        SMB_PORT          (4445)
#   Xvfb        display                                                    XDISPLAY          (:99)
#   nginx       WebDAV (dav-ext), davuser/davpw, http + https (HTTP/2)        NGINX_DAV_PORT/NGINX_DAVS_PORT (8090/8453)
#   proftpd     MLSD + explicit FTPS, and SFTP (mod_sftp), xfer (random) PROFTPD_PORT/PROFTPD_SFTP_PORT (2131/2232)
#   proftpd     FTP with "AllowOverwrite off", xfer (random)              PROFTPD_NOOVERWRITE_PORT (2133)
#   vsftpd      anonymous, uploads allowed, no SITE CHMOD                  FTP_ANON_PORT     (2126)
#   pyftpdlib   MLSD that lists links as files, pyuser/pypw               PYFTPD_PORT       (2125)
#   sshd        same data as #1, offers posix-rename and refuses it        SFTP_POSIX_RENAME_REFUSED_PORT (2225)
#   tmpfs       a 2 MiB file system for "target disk full" tests           VELTO_SMALL_DISK
# `eval "$(tests/servers/servers.sh env)"` gives tests the ports, users, data roots, logs, certs and host keys.
# The same overrides (ports, VELTO_TEST_DIR) must be in the environment for `start`, `env`, `check` and `stop`.
# The system user xfer (VELTO_SYS_USER) has a confined login shell and a random password made by `install`, kept in
# /opt/veltoftp-test/xfer.password (VELTO_STATE_DIR); `env` hands it to the tests.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/machine.sh" || exit 1

BASE=${VELTO_TEST_DIR:-/tmp/velto-test}
FTP_MLSD_PORT=${FTP_MLSD_PORT:-2121}
FTP_LIST_PORT=${FTP_LIST_PORT:-2122}
FTP_IMPLICIT_PORT=${FTP_IMPLICIT_PORT:-2123}
SFTP_PORT=${SFTP_PORT:-2222}
SFTP_PORT2=${SFTP_PORT2:-2223}
# servers that refuse renames: what a part file's rename meets on a locked-down host
SFTP_NORENAME_PORT=${SFTP_NORENAME_PORT:-2224}
FTP_NORENAME_PORT=${FTP_NORENAME_PORT:-2124}
DAV_PORT=${DAV_PORT:-8080}
DAVS_PORT=${DAVS_PORT:-8443}
DAV_NORANGE_PORT=${DAV_NORANGE_PORT:-8081}
SMB_PORT=${SMB_PORT:-4445}
XDISPLAY=${XDISPLAY:-:99}
# A few hundred passive ports each: 10-port ranges gave 425 errors and stalls under parallel load.
FTP_MLSD_PASV_MIN=${FTP_MLSD_PASV_MIN:-30000};         FTP_MLSD_PASV_MAX=${FTP_MLSD_PASV_MAX:-30499}
FTP_LIST_PASV_MIN=${FTP_LIST_PASV_MIN:-30500};         FTP_LIST_PASV_MAX=${FTP_LIST_PASV_MAX:-30999}
FTP_IMPLICIT_PASV_MIN=${FTP_IMPLICIT_PASV_MIN:-31000}; FTP_IMPLICIT_PASV_MAX=${FTP_IMPLICIT_PASV_MAX:-31499}
# pure-ftpd conflicts with vsftpd as a package, so it is unpacked from its .deb into a folder that survives /tmp cleanups
PUREFTPD_ROOT=${PUREFTPD_ROOT:-/opt/veltoftp-test/pureftpd-root}
# nginx (WebDAV + dav-ext) and ProFTPD (FTP/FTPS with MLSD, SFTP): widely used servers with their own dialects
NGINX_DAV_PORT=${NGINX_DAV_PORT:-8090};          NGINX_DAVS_PORT=${NGINX_DAVS_PORT:-8453}
PROFTPD_PORT=${PROFTPD_PORT:-2131};              PROFTPD_SFTP_PORT=${PROFTPD_SFTP_PORT:-2232}
PROFTPD_PASV_MIN=${PROFTPD_PASV_MIN:-31500};     PROFTPD_PASV_MAX=${PROFTPD_PASV_MAX:-31999}
# proftpd-core conflicts with vsftpd as a package too: unpacked like pure-ftpd
PROFTPD_ROOT=${PROFTPD_ROOT:-/opt/veltoftp-test/proftpd-root}
# servers whose own checks a replaced file must meet as a plain upload does: a ProFTPD that forbids overwriting,
# an anonymous vsftpd without SITE CHMOD, and pyftpdlib, whose MLSD lists a link as the file it leads to
PROFTPD_NOOVERWRITE_PORT=${PROFTPD_NOOVERWRITE_PORT:-2133}
FTP_ANON_PORT=${FTP_ANON_PORT:-2126}
PYFTPD_PORT=${PYFTPD_PORT:-2125}
SFTP_POSIX_RENAME_REFUSED_PORT=${SFTP_POSIX_RENAME_REFUSED_PORT:-2225}
FTP_ANON_PASV_MIN=${FTP_ANON_PASV_MIN:-28500};   FTP_ANON_PASV_MAX=${FTP_ANON_PASV_MAX:-28999}
PYFTPD_PASV_MIN=${PYFTPD_PASV_MIN:-29000};       PYFTPD_PASV_MAX=${PYFTPD_PASV_MAX:-29499}
PROFTPD_NOOVERWRITE_PASV_MIN=${PROFTPD_NOOVERWRITE_PASV_MIN:-29500}
PROFTPD_NOOVERWRITE_PASV_MAX=${PROFTPD_NOOVERWRITE_PASV_MAX:-29999}

PIDS=$BASE/pids
FTP_USER=alice FTP_PASS=alicepw DAV_USER=davuser DAV_PASS=davpw PYFTPD_USER=pyuser PYFTPD_PASS=pypw
# the anonymous vsftpd: any password; its files belong to this system user (made by the vsftpd package)
ANON_USER=anonymous ANON_PASS=velto-test ANON_OWNER=ftp
SYS_PASS=$(sys_password)

PACKAGES="curl openssl ca-certificates procps iproute2 mount util-linux passwd perl-base libcap2 libpam0g libssl3
  vsftpd libsodium23 openssh-server openssh-client sshpass apache2-bin apache2-utils samba smbclient
  dbus dbus-bin dbus-daemon gvfs gvfs-backends gvfs-fuse fuse3 gnome-keyring libsecret-tools
  xvfb xauth x11-utils x11-apps xdotool libgl1-mesa-dri mesa-utils inotify-tools rclone lftp trayer openbox
  xdg-utils file shared-mime-info desktop-file-utils python3 python3-pyftpdlib gcc libc6-dev"
# the libraries of the unpacked nginx, dav-ext, proftpd-core and proftpd-mod-crypto
INTEROP_PACKAGES="libacl1 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11 libmemcachedutil2 libncursesw6
  libpcre2-8-0 libpcre2-posix3 libxml2 zlib1g"
PACKAGES="$PACKAGES $INTEROP_PACKAGES"

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
alive() { local s; s=$(ps -o stat= -p "$1" 2>/dev/null | cut -c1); [ -n "$s" ] && [ "$s" != Z ]; }  # zombies linger here

wait_port() {  # wait_port PORT NAME T0
  local pid; pid=$(cat "$PIDS/$2.pid" 2>/dev/null)
  for _ in $(seq 1 200); do
    # the listening socket must be our process's: another server on the same port would fool a plain connect
    if ss -Hltnp "( sport = :$1 )" 2>/dev/null | grep -q "pid=$pid,"; then
      echo "$2: listening on 127.0.0.1:$1 after $(ms "$3") ms (pid $pid)"; return 0
    fi
    if [ -n "$pid" ] && ! alive "$pid"; then echo "$2: exited before opening port $1" >&2; return 1; fi
    sleep 0.05
  done
  echo "$2: port $1 not open after 10 s" >&2; return 1
}

# ---------------------------------------------------------------------------------------------- install
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -o APT::Sandbox::User=root "$@" </dev/null; }
apt_update() {  # the lists lock is not covered by DPkg::Lock::Timeout: retry while someone else updates
  for _ in $(seq 1 60); do apt_get update -qq && return 0; sleep 5; done; return 1
}

do_install() {
  local missing="" p updated=0 have
  have=" $(dpkg-query -W -f='${Package}:${Status}\n' $PACKAGES 2>/dev/null | awk -F: '$2 == "install ok installed" {print $1}' | tr '\n' ' ') "
  for p in $PACKAGES; do [[ $have == *" $p "* ]] || missing="$missing $p"; done
  note_new_units || return 1
  if [ -n "$missing" ]; then
    echo "installing:$missing"
    if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then apt_update || return 1; updated=1; fi
    trap 'guard_starts_off' EXIT; trap 'guard_starts_off; exit 130' INT TERM HUP
    guard_starts_on || return 1
    if ! apt_get install -y -qq --no-install-recommends $missing; then
      [ $updated = 1 ] && return 1
      apt_update && updated=1 && apt_get install -y -qq --no-install-recommends $missing || return 1
    fi
    guard_starts_off
  fi
  settle_new_units || return 1
  if [ ! -x "$PUREFTPD_ROOT/usr/sbin/pure-ftpd" ]; then
    local d; d=$(mktemp -d)
    if ! (cd "$d" && apt_get download -qq pure-ftpd); then
      { [ $updated = 0 ] && apt_update && (cd "$d" && apt_get download -qq pure-ftpd); } || { rm -rf "$d"; return 1; }
    fi
    mkdir -p "$PUREFTPD_ROOT" && dpkg-deb -x "$d"/pure-ftpd_*.deb "$PUREFTPD_ROOT"; local rc=$?; rm -rf "$d"
    [ $rc = 0 ] || return 1
  fi
  install_interop "$updated" || return 1
  ensure_sys_user || return 1
  # the anonymous FTP user (the vsftpd package makes it; a machine that lost it gets it back)
  getent passwd "$ANON_OWNER" >/dev/null || useradd --system --no-create-home --home-dir /srv/ftp --shell /usr/sbin/nologin \
    --user-group "$ANON_OWNER" || return 1
  write_vsftpd_pam || return 1
  echo "install: done"
}

# ---------------------------------------------------------------------------------------------- start
make_cert() {  # make_cert DIR  (cert.pem + key.pem, self-signed for 127.0.0.1)
  mkdir -p "$1"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -addext "basicConstraints=critical,CA:FALSE" \
    -keyout "$1/key.pem" -out "$1/cert.pem" 2>/dev/null && chmod 600 "$1/key.pem"
}
make_hostkeys() {  # make_hostkeys DIR
  mkdir -p "$1"; rm -f "$1"/ssh_host_*
  ssh-keygen -q -t ed25519 -N '' -C velto-test -f "$1/ssh_host_ed25519_key" &&
    ssh-keygen -q -t rsa -b 3072 -N '' -C velto-test -f "$1/ssh_host_rsa_key"
}

# pure-ftpd logs commands (-d -d) only through syslog(3), i.e. the fixed path /dev/log, and there is no
# syslogd here. It runs in a private mount namespace whose /dev has /dev/log pointing at a socket of our own,
# read by a small perl listener that writes one line per message. The host's /dev is left untouched.
start_syslog() {  # start_syslog SOCKET LOGFILE NAME
  rm -f "$1"
  setsid perl -MIO::Socket::UNIX -MSocket -e '
    my ($path, $out) = @ARGV;
    my $s = IO::Socket::UNIX->new(Type => SOCK_DGRAM, Local => $path) or die "bind $path: $!";
    chmod 0666, $path;
    open(my $fh, ">>", $out) or die "$out: $!"; $fh->autoflush(1);
    while (1) { my $m; defined($s->recv($m, 65536)) or next; $m =~ s/^<\d+>//; $m =~ s/\s+$//; print $fh "$m\n"; }
  ' "$1" "$2" >/dev/null 2>"$2.err" &
  echo $! > "$PIDS/$3.pid"
  for _ in $(seq 1 100); do [ -S "$1" ] && return 0; sleep 0.02; done
  echo "$3: syslog socket $1 not created" >&2; return 1
}

start_pureftpd() {
  local D=$BASE/ftp-mlsd t0; mkdir -p "$D/data/$FTP_USER" "$D/hostdev"; chown -R nobody:nogroup "$D/data"
  # "pure-pw useradd" hashes with argon2id t=511 (~2.5 s per login); a SHA-512 crypt line logs in in ~0.25 s
  echo "$FTP_USER:$(openssl passwd -6 "$FTP_PASS"):$(id -u nobody):$(id -g nobody)::$D/data/$FTP_USER/./::::::::::::" > "$D/pureftpd.passwd"
  "$PUREFTPD_ROOT/usr/bin/pure-pw" mkdb "$D/pureftpd.pdb" -f "$D/pureftpd.passwd" || return 1
  start_syslog "$D/syslog.sock" "$D/commands.log" pureftpd-syslog || return 1
  t0=$(date +%s%N)
  # foreground (no -B) under setsid: $! is the daemon and its sessions share its process group
  # -Y 1: TLS optional on the control connection (explicit AUTH TLS); -d -d: log every command and reply
  setsid unshare --mount --propagation private /bin/sh -ec '
    D=$1; shift
    mount --rbind /dev "$D/hostdev"
    mount -t tmpfs -o mode=755,size=64k velto-dev /dev
    for n in null zero full random urandom tty; do [ -e "$D/hostdev/$n" ] || continue; : > /dev/$n; mount --bind "$D/hostdev/$n" /dev/$n; done
    umount -l "$D/hostdev"
    ln -s "$D/syslog.sock" /dev/log
    exec "$@"' velto-pureftpd "$D" \
    "$PUREFTPD_ROOT/usr/sbin/pure-ftpd" -S "127.0.0.1,$FTP_MLSD_PORT" -l "puredb:$D/pureftpd.pdb" -E -A -H \
      -p "$FTP_MLSD_PASV_MIN:$FTP_MLSD_PASV_MAX" -P 127.0.0.1 -c 200 -C 200 -Y 1 -2 "$BASE/certs/ftp/cert.pem,$BASE/certs/ftp/key.pem" \
      -d -d -f ftp -O "clf:$D/xfer.log" > "$D/stdout.log" 2>&1 &
  echo $! > "$PIDS/pureftpd.pid"
  wait_port "$FTP_MLSD_PORT" pureftpd "$t0"
}

# The same user and data as the first pure-ftpd, with renames turned off (-G). Its passive ports come from the
# first one's range (pure-ftpd tries the next port when one is taken); it logs nothing (-f none).
start_pureftpd_norename() {
  local D=$BASE/ftp-norename M=$BASE/ftp-mlsd t0; mkdir -p "$D"
  t0=$(date +%s%N)
  setsid "$PUREFTPD_ROOT/usr/sbin/pure-ftpd" -S "127.0.0.1,$FTP_NORENAME_PORT" -l "puredb:$M/pureftpd.pdb" -E -A -H -G \
      -p "$FTP_MLSD_PASV_MIN:$FTP_MLSD_PASV_MAX" -P 127.0.0.1 -c 50 -C 50 -Y 1 -2 "$BASE/certs/ftp/cert.pem,$BASE/certs/ftp/key.pem" \
      -f none -g "$D/pure-ftpd.pid" > "$D/stdout.log" 2>&1 &
  echo $! > "$PIDS/pureftpd-norename.pid"
  wait_port "$FTP_NORENAME_PORT" pureftpd-norename "$t0"
}

write_vsftpd_conf() {  # write_vsftpd_conf DIR PORT PASV_MIN PASV_MAX IMPLICIT(YES|NO)
  local D=$1
  mkdir -p "$D/empty" "$D/data"; chown "$SYS_USER:$SYS_USER" "$D/data"
  echo "$SYS_USER" > "$D/user_list"   # the only user this vsftpd lets log in
  cat > "$D/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$2
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$D/data
chroot_local_user=YES
allow_writeable_chroot=YES
secure_chroot_dir=$D/empty
pam_service_name=$VSFTPD_PAM_SERVICE
userlist_enable=YES
userlist_deny=NO
userlist_file=$D/user_list
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$3
pasv_max_port=$4
ssl_enable=YES
implicit_ssl=$5
rsa_cert_file=$BASE/certs/ftp/cert.pem
rsa_private_key_file=$BASE/certs/ftp/key.pem
allow_anon_ssl=NO
force_local_logins_ssl=$5
force_local_data_ssl=NO
require_ssl_reuse=NO
xferlog_enable=YES
vsftpd_log_file=$D/vsftpd.log
log_ftp_protocol=YES
syslog_enable=NO
EOF
  # vsftpd 3.0.3 + OpenSSL 3 + TLS 1.3 truncates ~60% of libcurl uploads (426): cap it at TLS 1.2
  printf '%s\n' 'openssl_conf = openssl_init' '[openssl_init]' 'ssl_conf = ssl_sect' '[ssl_sect]' \
    'system_default = tls_sect' '[tls_sect]' 'MaxProtocol = TLSv1.2' > "$D/openssl-tls12.cnf"
}

start_vsftpd() {  # start_vsftpd NAME DIR PORT PASV_MIN PASV_MAX IMPLICIT
  local name=$1 D=$2 t0
  write_vsftpd_conf "$D" "$3" "$4" "$5" "$6"
  t0=$(date +%s%N)
  OPENSSL_CONF=$D/openssl-tls12.cnf setsid /usr/sbin/vsftpd "$D/vsftpd.conf" > "$D/stdout.log" 2>&1 &
  echo $! > "$PIDS/$name.pid"   # background=NO: $! is the listener (vsftpd has no pidfile)
  wait_port "$3" "$name" "$t0"
}

start_sshd() {  # start_sshd NAME DIR PORT [INTERNAL-SFTP OPTIONS [LIBRARY TO PRELOAD]]
  local name=$1 D=$2 port=$3 options=${4:-} preload=${5:-} t0
  mkdir -p "$D" /run/sshd; chmod 755 /run/sshd
  [ -f "$D/ssh_host_ed25519_key" ] || make_hostkeys "$D" || return 1
  cat > "$D/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $D/ssh_host_ed25519_key
HostKey $D/ssh_host_rsa_key
PidFile $D/sshd.pid
AuthorizedKeysFile none
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM yes
PermitRootLogin no
AllowUsers $SYS_USER
DisableForwarding yes
MaxStartups 100:30:200
MaxSessions 50
# no chroot: sessions start in the data root, absolute paths are the server's real paths
Subsystem sftp internal-sftp -d $BASE/sftp/data $options
StrictModes no
LogLevel VERBOSE
EOF
  /usr/sbin/sshd -t -f "$D/sshd_config" || return 1
  t0=$(date +%s%N)
  # absolute path: sshd re-execs itself (keeping the environment, and so a preloaded library)
  setsid env ${preload:+LD_PRELOAD="$preload"} /usr/sbin/sshd -f "$D/sshd_config" -D -e >> "$D/sshd.log" 2>&1 &
  echo $! > "$PIDS/$name.pid"
  wait_port "$port" "$name" "$t0"
}

start_apache() {
  local D=$BASE/dav M=/usr/lib/apache2/modules t0; mkdir -p "$D/data" "$D/digest" "$D/run" "$D/logs"
  chown www-data:www-data "$D/data" "$D/digest" "$D/run"
  htpasswd -cb "$D/htpasswd" "$DAV_USER" "$DAV_PASS" 2>/dev/null
  # htdigest only asks interactively: user:realm:MD5(user:realm:password)
  printf '%s:dav-digest:%s\n' "$DAV_USER" "$(printf '%s' "$DAV_USER:dav-digest:$DAV_PASS" | md5sum | cut -d' ' -f1)" \
    > "$D/htdigest"
  cat > "$D/httpd.conf" <<EOF
ServerRoot "$D"
ServerName 127.0.0.1
Listen 127.0.0.1:$DAV_PORT
Listen 127.0.0.1:$DAVS_PORT
Listen 127.0.0.1:$DAV_NORANGE_PORT
PidFile $D/run/httpd.pid
DefaultRuntimeDir $D/run
ErrorLog $D/logs/error.log
LogLevel warn
# range= is the Range header as the client sent it (also on the port that drops it before the handler)
SetEnvIf Range "^(.+)$" VELTO_RANGE=\$1
LogFormat "%h %u [%{%Y-%m-%dT%H:%M:%S}t] \"%r\" %>s %b port=%{local}p range=\"%{VELTO_RANGE}e\" content-range=\"%{Content-Range}i\"" dav
CustomLog $D/logs/access.log dav
User www-data
Group www-data
LoadModule mpm_event_module $M/mod_mpm_event.so
LoadModule authn_core_module $M/mod_authn_core.so
LoadModule authn_file_module $M/mod_authn_file.so
LoadModule authz_core_module $M/mod_authz_core.so
LoadModule authz_user_module $M/mod_authz_user.so
LoadModule auth_basic_module $M/mod_auth_basic.so
LoadModule auth_digest_module $M/mod_auth_digest.so
LoadModule alias_module $M/mod_alias.so
LoadModule dav_module $M/mod_dav.so
LoadModule dav_fs_module $M/mod_dav_fs.so
LoadModule mime_module $M/mod_mime.so
LoadModule headers_module $M/mod_headers.so
LoadModule setenvif_module $M/mod_setenvif.so
LoadModule ssl_module $M/mod_ssl.so
LoadModule socache_shmcb_module $M/mod_socache_shmcb.so
TypesConfig /etc/mime.types
StartServers 1
ServerLimit 4
ThreadsPerChild 25
MaxRequestWorkers 100
DavLockDB $D/run/DavLock
SSLSessionCache shmcb:$D/run/ssl_scache(512000)
DocumentRoot "$D/data"
<Directory />
    Require all denied
</Directory>
<Directory "$D/data">
    Dav On
    AuthType Basic
    AuthName "dav-test"
    AuthUserFile $D/htpasswd
    Require valid-user
</Directory>
# The same server behind Digest instead of Basic.
Alias /digest "$D/digest"
<Directory "$D/digest">
    Dav On
    AuthType Digest
    AuthName "dav-digest"
    AuthDigestProvider file
    AuthUserFile $D/htdigest
    Require valid-user
</Directory>
<VirtualHost 127.0.0.1:$DAVS_PORT>
    SSLEngine on
    SSLCertificateFile $BASE/certs/dav/cert.pem
    SSLCertificateKeyFile $BASE/certs/dav/key.pem
</VirtualHost>
# Same data, but a server that ignores Range: ranged GETs get the whole file with 200 and no Accept-Ranges.
# (Not "MaxRanges none": that makes the byterange filter add "Accept-Ranges: none" after mod_headers ran.)
<VirtualHost 127.0.0.1:$DAV_NORANGE_PORT>
    RequestHeader unset Range
    RequestHeader unset If-Range
    Header unset Accept-Ranges
    Header always unset Accept-Ranges
</VirtualHost>
EOF
  /usr/sbin/apache2 -f "$D/httpd.conf" -t 2>&1 | grep -v 'Syntax OK'
  t0=$(date +%s%N)
  setsid /usr/sbin/apache2 -f "$D/httpd.conf" -DFOREGROUND > "$D/logs/stdout.log" 2>&1 &
  echo $! > "$PIDS/apache.pid"
  wait_port "$DAV_PORT" apache "$t0" && wait_port "$DAVS_PORT" apache "$t0" && wait_port "$DAV_NORANGE_PORT" apache "$t0"
}

start_smbd() {
  local D=$BASE/smb t0; mkdir -p "$D"/{private,lock,state,cache,run,ncalrpc,logs,share}; chmod 700 "$D/private"
  chown "$SYS_USER:$SYS_USER" "$D/share"
  cat > "$D/smb.conf" <<EOF
[global]
  workgroup = WORKGROUP
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $SMB_PORT
  disable netbios = yes
  private dir = $D/private
  lock directory = $D/lock
  state directory = $D/state
  cache directory = $D/cache
  pid directory = $D/run
  ncalrpc dir = $D/ncalrpc
  binddns dir = $D/private
  log file = $D/logs/log.%m
  log level = 1
  passdb backend = tdbsam:$D/private/passdb.tdb
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  server min protocol = SMB2_10
  unix extensions = no

[share]
  path = $D/share
  read only = no
  valid users = $SYS_USER
  create mask = 0644
  directory mask = 0755
EOF
  printf '%s\n%s\n' "$SYS_PASS" "$SYS_PASS" | smbpasswd -c "$D/smb.conf" -a -s "$SYS_USER" >/dev/null 2>&1 || return 1
  t0=$(date +%s%N)
  setsid /usr/sbin/smbd --foreground --no-process-group --debug-stdout -s "$D/smb.conf" > "$D/logs/smbd.stdout" 2>&1 &
  echo $! > "$PIDS/smbd.pid"
  wait_port "$SMB_PORT" smbd "$t0"
}

start_xvfb() {
  local t0 n=${XDISPLAY#:} lp
  n=${n%%.*}
  # a lock left by a killed Xvfb makes the next one refuse the display
  if [ -f "/tmp/.X$n-lock" ]; then
    lp=$(tr -dc 0-9 < "/tmp/.X$n-lock")
    if [ -n "$lp" ] && alive "$lp"; then echo "xvfb: display $XDISPLAY is in use by pid $lp" >&2; return 1; fi
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  fi
  t0=$(date +%s%N)
  # -noreset: by default the server resets when its last client leaves, and the reset drops every client
  # that is still connecting ("could not connect to display"): a program started just as the test's
  # previous xwininfo or xdotool ended, or as another test's client ended, never saw the display
  setsid Xvfb "$XDISPLAY" -screen 0 1280x800x24 -nolisten tcp -noreset > "$BASE/xvfb.log" 2>&1 &
  echo $! > "$PIDS/xvfb.pid"
  for _ in $(seq 1 200); do
    if [ -S "/tmp/.X11-unix/X$n" ] && xdpyinfo -display "$XDISPLAY" >/dev/null 2>&1; then
      echo "xvfb: display $XDISPLAY ready after $(ms "$t0") ms (pid $(cat "$PIDS/xvfb.pid"))"; return 0
    fi
    alive "$(cat "$PIDS/xvfb.pid")" || break
    sleep 0.05
  done
  echo "xvfb: display $XDISPLAY not ready (see $BASE/xvfb.log)" >&2; return 1
}

# What the servers or their tests rely on, checked before anything is stopped or wiped.
start_preflight() {
  local fail=0
  # pure-ftpd's private mount namespace lays a tmpfs of its own over /dev: a base below it (/dev/shm) vanishes there
  case "$(realpath -m "$BASE")/" in
    /dev/*) echo "start: VELTO_TEST_DIR ($BASE) lies under /dev, which pure-ftpd's private mount namespace covers;" \
                 "choose a folder elsewhere (a tmpfs mounted anywhere else works)" >&2; fail=1 ;;
  esac
  [ -x "$PUREFTPD_ROOT/usr/sbin/pure-ftpd" ] || { echo "start: pure-ftpd not found in $PUREFTPD_ROOT: run '$0 install' first" >&2; fail=1; }
  [ -n "$SYS_PASS" ] && getent passwd "$SYS_USER" >/dev/null ||
    { echo "start: no test user $SYS_USER or no password in $(password_file): run '$0 install' first" >&2; fail=1; }
  [ -x "$NGINX_ROOT/usr/sbin/nginx" ] && [ -x "$PROFTPD_ROOT/usr/sbin/proftpd" ] ||
    { echo "start: nginx or proftpd not unpacked: run '$0 install' first" >&2; fail=1; }
  /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || { echo "start: python3-pyftpdlib missing: run '$0 install' first" >&2; fail=1; }
  getent passwd "$ANON_OWNER" >/dev/null || { echo "start: no system user $ANON_OWNER for anonymous FTP: run '$0 install' first" >&2; fail=1; }
  [ -f "$PAM_DIR/$VSFTPD_PAM_SERVICE" ] || { echo "start: no PAM service $PAM_DIR/$VSFTPD_PAM_SERVICE: run '$0 install' first" >&2; fail=1; }
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "start: 'unshare --mount' is not permitted here, and pure-ftpd needs a private mount namespace for its" >&2
    echo "start: command log, which the FTP tests read. Run as root on a machine, VM or privileged container." >&2
    fail=1
  fi
  return $fail
}

# ---------------------------------------------------------------------------------------------- nginx + ProFTPD
# Both are unpacked from their .debs (like pure-ftpd): proftpd-core conflicts with vsftpd, and an installed
# nginx package would start a distribution service on port 80. Only their libraries are apt packages.
NGINX_ROOT=${NGINX_ROOT:-/opt/veltoftp-test/nginx-root}

unpack_debs() {  # unpack_debs ROOT UPDATED PACKAGE...  (into ROOT.new, then swapped in whole)
  local root=$1 updated=$2 d rc=0 f; shift 2
  d=$(mktemp -d)
  if ! (cd "$d" && apt_get download -qq "$@"); then
    { [ "$updated" = 0 ] && apt_update && (cd "$d" && apt_get download -qq "$@"); } || { rm -rf "$d"; return 1; }
  fi
  rm -rf "$root.new"; mkdir -p "$root.new"
  for f in "$d"/*.deb; do dpkg-deb -x "$f" "$root.new" || rc=1; done
  rm -rf "$d"
  [ $rc = 0 ] && rm -rf "$root" && mv "$root.new" "$root"
}

install_interop() {  # install_interop UPDATED
  if [ ! -x "$NGINX_ROOT/usr/sbin/nginx" ] || [ ! -f "$NGINX_ROOT/usr/lib/nginx/modules/ngx_http_dav_ext_module.so" ]; then
    unpack_debs "$NGINX_ROOT" "$1" nginx libnginx-mod-http-dav-ext || return 1
  fi
  if [ ! -x "$PROFTPD_ROOT/usr/sbin/proftpd" ] || [ ! -f "$PROFTPD_ROOT/usr/lib/proftpd/mod_sftp.so" ]; then
    unpack_debs "$PROFTPD_ROOT" "$1" proftpd-core proftpd-mod-crypto || return 1
  fi
}

start_nginx() {
  local D=$BASE/nginx t0; mkdir -p "$D/data" "$D/tmp" "$D/logs"
  chown www-data:www-data "$D/data" "$D/tmp"
  printf '%s:%s\n' "$DAV_USER" "$(openssl passwd -apr1 "$DAV_PASS")" > "$D/htpasswd"
  cat > "$D/nginx.conf" <<CONF
daemon off;
user www-data;
worker_processes 2;
pid $D/nginx.pid;
error_log $D/logs/error.log warn;
load_module $NGINX_ROOT/usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
events { worker_connections 512; }
http {
  types { text/plain txt; }
  default_type application/octet-stream;
  log_format dav '\$remote_addr \$remote_user [\$time_iso8601] "\$request" \$status \$body_bytes_sent port=\$server_port '
                 'proto=\$server_protocol range="\$http_range" destination="\$http_destination"';
  access_log $D/logs/access.log dav;
  client_body_temp_path $D/tmp/body;
  proxy_temp_path $D/tmp/proxy;
  fastcgi_temp_path $D/tmp/fastcgi;
  uwsgi_temp_path $D/tmp/uwsgi;
  scgi_temp_path $D/tmp/scgi;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$NGINX_DAV_PORT;
    # http2 on the TLS port: clients negotiate it through ALPN
    listen 127.0.0.1:$NGINX_DAVS_PORT ssl http2;
    ssl_certificate $BASE/certs/dav/cert.pem;
    ssl_certificate_key $BASE/certs/dav/key.pem;
    root $D/data;
    location / {
      auth_basic "dav-nginx";
      auth_basic_user_file $D/htpasswd;
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS;
      dav_access user:rw group:rw all:r;
      create_full_put_path off;
    }
  }
}
CONF
  "$NGINX_ROOT/usr/sbin/nginx" -p "$D/" -e "$D/logs/error.log" -c "$D/nginx.conf" -t -q || return 1
  t0=$(date +%s%N)
  setsid "$NGINX_ROOT/usr/sbin/nginx" -p "$D/" -e "$D/logs/error.log" -c "$D/nginx.conf" > "$D/logs/stdout.log" 2>&1 &
  echo $! > "$PIDS/nginx.pid"
  wait_port "$NGINX_DAV_PORT" nginx "$t0" && wait_port "$NGINX_DAVS_PORT" nginx "$t0"
}

# The head both ProFTPD configurations share: NAME PORT (the server's folder D and module folder M).
proftpd_head() {
  cat <<CONF
ServerName "$1"
ServerType standalone
DefaultAddress 127.0.0.1
Port $2
SocketBindTight on
UseIPv6 off
User nobody
Group nogroup
PidFile $3/run/proftpd.pid
ScoreboardFile $3/run/proftpd.scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
MaxInstances 200
SystemLog $3/system.log
TransferLog $3/xfer.log
ModulePath $4
LoadModule mod_tls.c
CONF
}

start_proftpd() {
  local D=$BASE/proftpd t0 M=$PROFTPD_ROOT/usr/lib/proftpd
  mkdir -p "$D/data" "$D/keys" "$D/run"; chown "$SYS_USER:$SYS_USER" "$D/data"
  # mod_sftp reads PEM host keys
  ssh-keygen -q -m PEM -t rsa -b 2048 -N '' -C velto-test -f "$D/keys/ssh_host_rsa_key" &&
    ssh-keygen -q -m PEM -t ecdsa -b 256 -N '' -C velto-test -f "$D/keys/ssh_host_ecdsa_key" || return 1
  # a virtual user of its own (the system user's ids, files stay theirs); logs in through a crypt(3) line
  echo "$SYS_USER:$(openssl passwd -6 "$SYS_PASS"):$(id -u "$SYS_USER"):$(id -g "$SYS_USER")::$D/data:/bin/false" > "$D/passwd"
  chmod 600 "$D/passwd"
  { proftpd_head velto-test "$PROFTPD_PORT" "$D" "$M"; cat <<CONF
LoadModule mod_sftp.c
# every command with its argument and reply code, per session
LogFormat velto "[%P] %m \"%J\" %s"
ExtendedLog $D/commands.log ALL velto
<Global>
  # the same virtual user for FTP and SFTP (not inherited by the SFTP virtual host unless global)
  <IfModule mod_auth_pam.c>
    AuthPAM off
  </IfModule>
  AuthOrder mod_auth_file.c
  AuthUserFile $D/passwd
  AuthGroupFile /etc/group
  UseFtpUsers off
  RequireValidShell off
  DefaultRoot ~
  Umask 022
  AllowOverwrite on
  AllowStoreRestart on
  AllowRetrieveRestart on
</Global>

# the main server: FTP with MLSD, explicit FTPS optional
PassivePorts $PROFTPD_PASV_MIN $PROFTPD_PASV_MAX
TLSEngine on
TLSRequired off
TLSProtocol TLSv1.2 TLSv1.3
TLSRSACertificateFile $BASE/certs/ftp/cert.pem
TLSRSACertificateKeyFile $BASE/certs/ftp/key.pem
TLSVerifyClient off
TLSLog $D/tls.log
# folders named no-append*: a server that refuses to resume uploads (APPE 550)
<Directory ~/no-append*>
  <Limit APPE>
    DenyAll
  </Limit>
</Directory>

# SFTP
<VirtualHost 127.0.0.1>
  Port $PROFTPD_SFTP_PORT
  SFTPEngine on
  SFTPHostKey $D/keys/ssh_host_rsa_key
  SFTPHostKey $D/keys/ssh_host_ecdsa_key
  SFTPAuthMethods password
  SFTPLog $D/sftp.log
</VirtualHost>
CONF
  } > "$D/proftpd.conf"
  "$PROFTPD_ROOT/usr/sbin/proftpd" -t -c "$D/proftpd.conf" >"$D/configtest.log" 2>&1 || { cat "$D/configtest.log" >&2; return 1; }
  t0=$(date +%s%N)
  # -n: foreground, so $! is the daemon; its sessions are forked children in its process group
  setsid "$PROFTPD_ROOT/usr/sbin/proftpd" -n -c "$D/proftpd.conf" > "$D/stdout.log" 2>&1 &
  echo $! > "$PIDS/proftpd.pid"
  wait_port "$PROFTPD_PORT" proftpd "$t0" && wait_port "$PROFTPD_SFTP_PORT" proftpd "$t0"
}

# part of do_check (in its scratch folder, with its ok/bad and src.bin/part.bin)
check_interop() {
  local U=ftp://$SYS_USER:$SYS_PASS@127.0.0.1:$PROFTPD_PORT O="-sS --ftp-ssl-reqd -k" B C r
  if curl $O -T part.bin "$U/f.bin" && curl $O -C - -T src.bin "$U/f.bin" && curl $O "$U/f.bin" -o got.bin &&
     cmp -s got.bin src.bin && curl $O "$U/" -Q "MKD d" -Q "RNFR f.bin" -Q "RNTO d/g.bin" -Q "DELE d/g.bin" -Q "RMD d" -o /dev/null; then
    ok "FTPS upload/resume/rename/delete on proftpd"
  else bad "FTPS on proftpd"; fi
  echo x > "$BASE/proftpd/data/target" && ln -sfn target "$BASE/proftpd/data/link"
  curl $O -X MLSD "$U/" | grep -q 'type=OS.unix=symlink;.* link' && ok "MLSD on proftpd lists links" || bad "MLSD on proftpd"
  rm -f "$BASE/proftpd/data/link" "$BASE/proftpd/data/target" s2.bin
  sshpass -p "$SYS_PASS" sftp -q -P "$PROFTPD_SFTP_PORT" -o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -b b.txt "$SYS_USER@127.0.0.1" >/dev/null 2>&1 && cmp -s s2.bin src.bin && ok "SFTP on proftpd" || bad "SFTP on proftpd"
  grep -q 'TYPE "I" 200' "$BASE/proftpd/commands.log" && ok "proftpd command log" || bad "proftpd command log"
  C="curl -sSk -u $DAV_USER:$DAV_PASS -o /dev/null -w %{http_code}"
  for B in "http://127.0.0.1:$NGINX_DAV_PORT" "https://127.0.0.1:$NGINX_DAVS_PORT"; do
    r="MKCOL=$($C -X MKCOL "$B/d/") PUT=$($C -T src.bin "$B/d/f.bin") PROPFIND=$($C -X PROPFIND -H 'Depth: 1' "$B/d/")"
    r="$r RANGE=$($C -r 0-99 "$B/d/f.bin") MOVE=$($C -X MOVE -H "Destination: $B/d/g.bin" "$B/d/f.bin") DELETE=$($C -X DELETE "$B/d/")"
    [[ "$r" =~ ^MKCOL=201\ PUT=201\ PROPFIND=207\ RANGE=206\ MOVE=20[14]\ DELETE=204$ ]] && ok "nginx DAV $B $r" || bad "nginx DAV $B $r"
  done
  grep -q 'proto=HTTP/2.0' "$BASE/nginx/logs/access.log" && ok "nginx speaks HTTP/2 over TLS" || bad "nginx HTTP/2"
}

start_interop() {  # runs beside the other servers' start-up
  local rc=0
  start_nginx || rc=1
  start_proftpd || rc=1
  return $rc
}

# ---------------------------------------------------------------------------------------------- replace servers
# Servers whose own rules a replaced file meets as a plain upload does.

# ProFTPD that forbids overwriting ("AllowOverwrite off": STOR onto a file and RNTO onto a file are refused),
# FTP only, configured like the first one (same virtual user, ids of the system user), its own data and log.
start_proftpd_nooverwrite() {
  local D=$BASE/proftpd-nooverwrite t0 M=$PROFTPD_ROOT/usr/lib/proftpd
  mkdir -p "$D/data" "$D/run"; chown "$SYS_USER:$SYS_USER" "$D/data"
  [ -f "$BASE/certs/ftp/cert.pem" ] || make_cert "$BASE/certs/ftp" || return 1
  echo "$SYS_USER:$(openssl passwd -6 "$SYS_PASS"):$(id -u "$SYS_USER"):$(id -g "$SYS_USER")::$D/data:/bin/false" > "$D/passwd"
  chmod 600 "$D/passwd"
  { proftpd_head velto-test-nooverwrite "$PROFTPD_NOOVERWRITE_PORT" "$D" "$M"; cat <<CONF
LogFormat velto "[%P] %m \"%J\" %s"
ExtendedLog $D/commands.log ALL velto
<IfModule mod_auth_pam.c>
  AuthPAM off
</IfModule>
AuthOrder mod_auth_file.c
AuthUserFile $D/passwd
AuthGroupFile /etc/group
UseFtpUsers off
RequireValidShell off
DefaultRoot ~
Umask 022
AllowOverwrite off
AllowStoreRestart on
AllowRetrieveRestart on
PassivePorts $PROFTPD_NOOVERWRITE_PASV_MIN $PROFTPD_NOOVERWRITE_PASV_MAX
TLSEngine on
TLSRequired off
TLSProtocol TLSv1.2 TLSv1.3
TLSRSACertificateFile $BASE/certs/ftp/cert.pem
TLSRSACertificateKeyFile $BASE/certs/ftp/key.pem
TLSVerifyClient off
TLSLog $D/tls.log
CONF
  } > "$D/proftpd.conf"
  "$PROFTPD_ROOT/usr/sbin/proftpd" -t -c "$D/proftpd.conf" >"$D/configtest.log" 2>&1 || { cat "$D/configtest.log" >&2; return 1; }
  t0=$(date +%s%N)
  setsid "$PROFTPD_ROOT/usr/sbin/proftpd" -n -c "$D/proftpd.conf" > "$D/stdout.log" 2>&1 &
  echo $! > "$PIDS/proftpd-nooverwrite.pid"
  wait_port "$PROFTPD_NOOVERWRITE_PORT" proftpd-nooverwrite "$t0"
}

# Anonymous vsftpd: uploads, folders, renames and deletions allowed, SITE CHMOD not (chmod_enable=NO). vsftpd
# refuses a root the anonymous user can write, so the writable folder is "/pub" below a root-owned root.
start_vsftpd_anon() {
  local D=$BASE/ftp-anon t0
  mkdir -p "$D/empty" "$D/anon/pub"; chmod 755 "$D/anon"; chown root:root "$D/anon"; chown "$ANON_OWNER:$ANON_OWNER" "$D/anon/pub"
  [ -f "$BASE/certs/ftp/cert.pem" ] || make_cert "$BASE/certs/ftp" || return 1
  cat > "$D/vsftpd.conf" <<EOF2
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$FTP_ANON_PORT
background=NO
local_enable=NO
anonymous_enable=YES
ftp_username=$ANON_OWNER
anon_root=$D/anon
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
chmod_enable=NO
secure_chroot_dir=$D/empty
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$FTP_ANON_PASV_MIN
pasv_max_port=$FTP_ANON_PASV_MAX
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
rsa_cert_file=$BASE/certs/ftp/cert.pem
rsa_private_key_file=$BASE/certs/ftp/key.pem
require_ssl_reuse=NO
xferlog_enable=YES
vsftpd_log_file=$D/vsftpd.log
log_ftp_protocol=YES
syslog_enable=NO
EOF2
  printf '%s\n' 'openssl_conf = openssl_init' '[openssl_init]' 'ssl_conf = ssl_sect' '[ssl_sect]' \
    'system_default = tls_sect' '[tls_sect]' 'MaxProtocol = TLSv1.2' > "$D/openssl-tls12.cnf"
  t0=$(date +%s%N)
  OPENSSL_CONF=$D/openssl-tls12.cnf setsid /usr/sbin/vsftpd "$D/vsftpd.conf" > "$D/stdout.log" 2>&1 &
  echo $! > "$PIDS/vsftpd-anon.pid"
  wait_port "$FTP_ANON_PORT" vsftpd-anon "$t0"
}

# pyftpdlib (tests/servers/pyftpd.py) as the system user, so that the file modes count as they would for a
# real account; a virtual user with every right; plain FTP only (its TLS would need pyOpenSSL).
start_pyftpd() {
  local D=$BASE/pyftpd t0 here; here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$D/data"; chown "$SYS_USER:$SYS_USER" "$D/data"
  # a copy the server's user can read whatever the permissions of this checkout
  install -m 0644 "$here/pyftpd.py" "$D/pyftpd.py" || return 1
  : > "$D/commands.log"; chown "$SYS_USER:$SYS_USER" "$D/commands.log"
  t0=$(date +%s%N)
  setsid setpriv --reuid="$SYS_USER" --regid="$SYS_USER" --init-groups /usr/bin/python3 "$D/pyftpd.py" \
    "$PYFTPD_PORT" "$PYFTPD_PASV_MIN" "$PYFTPD_PASV_MAX" "$D/data" "$D/commands.log" "$PYFTPD_USER" "$PYFTPD_PASS" \
    > "$D/stdout.log" 2>&1 &
  echo $! > "$PIDS/pyftpd.pid"
  wait_port "$PYFTPD_PORT" pyftpd "$t0"
}

# part of do_check (in its scratch folder, with its ok/bad and src.bin/part.bin)
check_replace_servers() {
  local U O="-sS --ftp-ssl-reqd -k" D
  # ProFTPD without overwriting: a new file goes in, a second STOR or an RNTO onto it is refused
  U=ftp://$SYS_USER:$SYS_PASS@127.0.0.1:$PROFTPD_NOOVERWRITE_PORT D=$BASE/proftpd-nooverwrite
  if curl $O -T part.bin "$U/f.bin" && curl $O -T part.bin "$U/g.bin" && ! curl $O -T src.bin "$U/f.bin" 2>/dev/null &&
     ! curl $O "$U/" -Q "RNFR g.bin" -Q "RNTO f.bin" -o /dev/null 2>/dev/null && cmp -s "$D/data/f.bin" part.bin &&
     curl $O "$U/" -X MLSD | grep -q 'type=file;.* f.bin' && curl $O "$U/" -Q "DELE f.bin" -Q "DELE g.bin" -o /dev/null; then
    ok "proftpd without overwriting: upload, list, STOR and RNTO onto a file refused"
  else bad "proftpd without overwriting"; fi
  grep -q 'STOR "f.bin" 550' "$D/commands.log" && ok "proftpd-nooverwrite command log" || bad "proftpd-nooverwrite command log"
  # anonymous vsftpd: uploads into /pub, no SITE CHMOD
  U=ftp://$ANON_USER:$ANON_PASS@127.0.0.1:$FTP_ANON_PORT D=$BASE/ftp-anon
  if curl $O -T part.bin "$U/pub/f.bin" && curl $O -T src.bin "$U/pub/f.bin" && cmp -s "$D/anon/pub/f.bin" src.bin &&
     [ "$(stat -c %U "$D/anon/pub/f.bin")" = "$ANON_OWNER" ] && curl -sS "$U/pub/" | grep -q 'f.bin' &&
     ! curl -sS "$U/" -Q "SITE CHMOD 600 pub/f.bin" -o /dev/null 2>/dev/null &&
     curl -sS "$U/" -Q "RNFR pub/f.bin" -Q "RNTO pub/g.bin" -Q "DELE pub/g.bin" -o /dev/null; then
    ok "anonymous vsftpd: upload, list, rename, delete; SITE CHMOD refused"
  else bad "anonymous vsftpd"; fi
  grep -q '"STOR f.bin"' "$D/vsftpd.log" && ok "anonymous vsftpd log" || bad "anonymous vsftpd log"
  # pyftpdlib: upload, list; a link is listed as the file it leads to
  U=ftp://$PYFTPD_USER:$PYFTPD_PASS@127.0.0.1:$PYFTPD_PORT D=$BASE/pyftpd
  if curl -sS -T src.bin "$U/real.bin" && cmp -s "$D/data/real.bin" src.bin && ln -s real.bin "$D/data/link.bin" &&
     curl -sS -X MLSD "$U/" | grep -q 'type=file;.* link.bin' && curl -sS "$U/" -Q "SITE CHMOD 600 real.bin" -o /dev/null &&
     [ "$(stat -c %a "$D/data/real.bin")" = 600 ] && curl -sS "$U/" -Q "DELE link.bin" -Q "DELE real.bin" -o /dev/null; then
    ok "pyftpdlib: upload, SITE CHMOD, MLSD lists a link as a file"
  else bad "pyftpdlib"; fi
  rm -f "$D/data/link.bin"
  grep -q '<- STOR real.bin' "$D/commands.log" && ok "pyftpdlib command log" || bad "pyftpdlib command log"
  # posix-rename: offered and refused when used; a plain rename still works. (The sshd without renames
  # does not offer it at all.)
  D=$BASE/sftp/data
  printf 'put part.bin pr.bin\nput src.bin pr2.bin\n-rename pr2.bin pr.bin\nrename -l pr2.bin pr3.bin\n' > pr.txt
  r=$(sshpass -p "$SYS_PASS" sftp -vv -P "$SFTP_POSIX_RENAME_REFUSED_PORT" -o BatchMode=no -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -b pr.txt "$SYS_USER@127.0.0.1" 2>&1)
  if grep -q 'Server supports extension "posix-rename@openssh.com"' <<< "$r" &&
     grep -q 'rename ".*/pr2.bin" to ".*/pr.bin": Permission denied' <<< "$r" && cmp -s "$D/pr.bin" part.bin &&
     cmp -s "$D/pr3.bin" src.bin && [ ! -e "$D/pr2.bin" ]; then
    ok "sshd offering posix-rename refuses it when used, a plain rename works"
  else bad "sshd offering posix-rename and refusing it"; fi
  rm -f "$D/pr.bin" "$D/pr2.bin" "$D/pr3.bin"
}

# sshd #1's data, user and host keys; every rename(2) of its SFTP server fails (tests/servers/refuse-rename.c):
# it offers posix-rename@openssh.com in its version packet and answers it "permission denied", while the plain
# SFTP RENAME of a file (link and unlink) still works. ("-P posix-rename" would stop offering it.)
start_sshd_posix_rename_refused() {
  local D=$BASE/sshd-posix-rename-refused here; here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$D"
  [ -d "$BASE/sftp/data" ] || { mkdir -p "$BASE/sftp/data" && chown "$SYS_USER:$SYS_USER" "$BASE/sftp/data"; }
  if [ ! -f "$D/ssh_host_ed25519_key" ]; then
    if [ -f "$BASE/sshd/ssh_host_ed25519_key" ]; then cp "$BASE/sshd"/ssh_host_* "$D/"; else make_hostkeys "$D" || return 1; fi
  fi
  cc -shared -fPIC -O2 -o "$D/refuse-rename.so" "$here/refuse-rename.c" || { echo "sshd-posix-rename-refused: cc failed" >&2; return 1; }
  chmod 755 "$D" "$D/refuse-rename.so"
  start_sshd sshd-posix-rename-refused "$D" "$SFTP_POSIX_RENAME_REFUSED_PORT" "" "$D/refuse-rename.so"
}

start_replace_servers() {
  local rc=0
  start_sshd_posix_rename_refused || rc=1
  start_proftpd_nooverwrite || rc=1
  start_vsftpd_anon || rc=1
  start_pyftpd || rc=1
  return $rc
}

# One of these servers alone, into a running set: nothing is stopped or wiped.
ONE_SERVERS="proftpd-nooverwrite:PROFTPD_NOOVERWRITE_PORT:proftpd vsftpd-anon:FTP_ANON_PORT:vsftpd pyftpd:PYFTPD_PORT:pyftpd.py
  sshd-posix-rename-refused:SFTP_POSIX_RENAME_REFUSED_PORT:sshd"
do_start_one() {
  local n entry port
  for entry in $ONE_SERVERS; do [ "${entry%%:*}" = "${1:-}" ] && n=$1 && break; done
  [ -n "${n:-}" ] || { echo "usage: $0 start-one|stop-one $(echo "$ONE_SERVERS" | sed 's/:[^ ]*//g; s/ /|/g')" >&2; return 2; }
  entry=${entry#*:}; entry=${entry%%:*}; port=${!entry}
  start_preflight || return 1
  if [ -f "$PIDS/$n.pid" ] && alive "$(cat "$PIDS/$n.pid")"; then echo "$n: already running (pid $(cat "$PIDS/$n.pid"))" >&2; return 1; fi
  port_open "$port" && { echo "$n: port $port is already in use" >&2; return 1; }
  mkdir -p "$PIDS"; chmod 755 "$BASE"
  case $n in
    proftpd-nooverwrite) start_proftpd_nooverwrite ;;
    vsftpd-anon) start_vsftpd_anon ;;
    pyftpd) start_pyftpd ;;
    sshd-posix-rename-refused) start_sshd_posix_rename_refused ;;
  esac
}
do_stop_one() {
  local entry
  for entry in $ONE_SERVERS; do
    [ "${entry%%:*}" = "${1:-}" ] && { stop_one "$1" "${entry##*:}"; return 0; }
  done
  echo "usage: $0 start-one|stop-one $(echo "$ONE_SERVERS" | sed 's/:[^ ]*//g; s/ /|/g')" >&2; return 2
}

do_start() {
  local t0 p busy="" rc=0; t0=$(date +%s%N)
  start_preflight || { echo "start: FAILED before starting anything" >&2; return 1; }
  do_stop >/dev/null
  for p in $FTP_MLSD_PORT $FTP_LIST_PORT $FTP_IMPLICIT_PORT $SFTP_PORT $SFTP_PORT2 $DAV_PORT $DAVS_PORT $DAV_NORANGE_PORT $SMB_PORT \
           $SFTP_NORENAME_PORT $FTP_NORENAME_PORT $NGINX_DAV_PORT $NGINX_DAVS_PORT $PROFTPD_PORT $PROFTPD_SFTP_PORT \
           $PROFTPD_NOOVERWRITE_PORT $FTP_ANON_PORT $PYFTPD_PORT $SFTP_POSIX_RENAME_REFUSED_PORT; do
    port_open "$p" && busy="$busy $p"
  done
  [ -z "$busy" ] || { echo "ports already in use by other processes:$busy" >&2; return 1; }
  # --one-file-system: never descend into a GVfs FUSE mount left by a desktop session
  rm -rf --one-file-system "$BASE"; mkdir -p "$PIDS" "$BASE/sftp/data"; chmod 755 "$BASE"
  chown "$SYS_USER:$SYS_USER" "$BASE/sftp/data"
  # key generation dominates start-up time: do it all at once
  make_cert "$BASE/certs/ftp" & make_cert "$BASE/certs/dav" &
  make_hostkeys "$BASE/sshd" & make_hostkeys "$BASE/sshd2" &
  wait
  local interop; start_interop & interop=$!
  start_pureftpd || rc=1
  start_vsftpd vsftpd "$BASE/ftp-list" "$FTP_LIST_PORT" "$FTP_LIST_PASV_MIN" "$FTP_LIST_PASV_MAX" NO || rc=1
  start_vsftpd vsftpd-implicit "$BASE/ftp-implicit" "$FTP_IMPLICIT_PORT" "$FTP_IMPLICIT_PASV_MIN" "$FTP_IMPLICIT_PASV_MAX" YES || rc=1
  start_sshd sshd "$BASE/sshd" "$SFTP_PORT" || rc=1
  start_sshd sshd2 "$BASE/sshd2" "$SFTP_PORT2" || rc=1
  mkdir -p "$BASE/sshd-norename" && cp "$BASE/sshd"/ssh_host_* "$BASE/sshd-norename/" &&
    start_sshd sshd-norename "$BASE/sshd-norename" "$SFTP_NORENAME_PORT" "-P rename,posix-rename" || rc=1
  start_pureftpd_norename || rc=1
  start_replace_servers || rc=1
  start_apache || rc=1
  # a tiny file system that fills up quickly: what a full target disk looks like
  mkdir -p "$BASE/small-disk" && mount -t tmpfs -o size=2m,mode=0755 velto-small-disk "$BASE/small-disk" ||
    { echo "small-disk: the tmpfs mount failed" >&2; rc=1; }
  start_smbd || rc=1
  start_xvfb || rc=1
  wait "$interop" || rc=1
  if [ $rc != 0 ]; then echo "start: FAILED (logs under $BASE)" >&2; return 1; fi
  echo "start: all servers up in $(ms "$t0") ms"
}

# ---------------------------------------------------------------------------------------------- stop
stop_pid() {  # stop_pid NAME PID MATCH: TERM its process group and the listener's child sessions; KILL after 5 s
  local name=$1 pid=$2 match=$3 t0 kids k; t0=$(date +%s%N)
  [ -n "$pid" ] && alive "$pid" || return 0
  ps -o args= -p "$pid" | grep -qF -- "$match" || { echo "$name: pid $pid is not ours any more, skipped"; return 0; }
  # vsftpd and sshd sessions are their own process groups, re-parented to PID 1 once the listener dies
  kids=$(ps -o pid= --ppid "$pid")
  kill -TERM -- -"$pid" 2>/dev/null; kill -TERM "$pid" 2>/dev/null
  for k in $kids; do kill -TERM -- -"$k" 2>/dev/null; kill -TERM "$k" 2>/dev/null; done
  for _ in $(seq 1 100); do
    alive "$pid" || { echo "$name ($pid) stopped after $(ms "$t0") ms"; return 0; }
    sleep 0.05
  done
  kill -KILL -- -"$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null
  for k in $kids; do kill -KILL -- -"$k" 2>/dev/null; done
  echo "$name ($pid) KILLed"
}

stop_one() {  # stop_one NAME MATCH
  [ -f "$PIDS/$1.pid" ] && stop_pid "$1" "$(cat "$PIDS/$1.pid")" "$2"; rm -f "$PIDS/$1.pid"
}

do_stop() {
  local n p left
  for n in pureftpd:pure-ftpd vsftpd:vsftpd vsftpd-implicit:vsftpd sshd:sshd sshd2:sshd apache:apache2 smbd:smbd xvfb:Xvfb \
           pureftpd-syslog:perl nginx:nginx proftpd:proftpd sshd-norename:sshd pureftpd-norename:pure-ftpd \
           proftpd-nooverwrite:proftpd vsftpd-anon:vsftpd pyftpd:pyftpd.py sshd-posix-rename-refused:sshd; do
    stop_one "${n%%:*}" "${n#*:}"
  done
  # smbd starts samba-dcerpcd on demand: re-parented to init, own pidfile, not in smbd's process group
  p=$(cat "$BASE/smb/run/samba-dcerpcd.pid" 2>/dev/null) && stop_pid samba-dcerpcd "$p" samba-dcerpcd
  # anything still running from our config dirs (sessions that escaped the group kills): end them one by one
  left=$(ps -eo pid=,comm=,args= | grep -F -- "$BASE/" |
    awk '$2 ~ /^(pure-ftpd|vsftpd|sshd|apache2|smbd|samba-dcerpcd|rpcd_.*|perl|Xvfb|nginx|proftpd|python3)$/ {print $1}')
  for p in $left; do [ "$p" != $$ ] && kill -TERM "$p" 2>/dev/null && echo "leftover $p: $(ps -o args= -p "$p")"; done
  [ -n "$left" ] && sleep 0.5 && for p in $left; do alive "$p" && kill -KILL "$p" 2>/dev/null; done
  mountpoint -q "$BASE/small-disk" 2>/dev/null && umount -l "$BASE/small-disk"
  echo "stop: done"
}

# ---------------------------------------------------------------------------------------------- status / rekey
do_status() {
  local n rc=0 pid
  for n in pureftpd pureftpd-syslog vsftpd vsftpd-implicit sshd sshd2 apache smbd xvfb nginx proftpd sshd-norename \
           pureftpd-norename proftpd-nooverwrite vsftpd-anon pyftpd sshd-posix-rename-refused; do
    pid=$(cat "$PIDS/$n.pid" 2>/dev/null)
    if [ -n "$pid" ] && alive "$pid"; then echo "$n: running (pid $pid)"; else echo "$n: NOT running"; rc=1; fi
  done
  return $rc
}

# New host keys for sshd #1 (or #2), same port: what a client sees after a server was reinstalled
do_rekey() {
  local which=${1:-1} name D port
  case $which in
    1) name=sshd D=$BASE/sshd port=$SFTP_PORT ;;
    2) name=sshd2 D=$BASE/sshd2 port=$SFTP_PORT2 ;;
    *) echo "usage: $0 sshd-rekey [1|2]" >&2; return 2 ;;
  esac
  stop_one "$name" sshd
  for _ in $(seq 1 100); do port_open "$port" || break; sleep 0.05; done
  make_hostkeys "$D" || return 1
  start_sshd "$name" "$D" "$port" || return 1
  ssh-keygen -l -E sha256 -f "$D/ssh_host_ed25519_key.pub"
}

# ---------------------------------------------------------------------------------------------- check
do_check() {
  local t0 T fail=0 U B C code f1 f2 r
  local U1=ftp://$FTP_USER:$FTP_PASS@127.0.0.1:$FTP_MLSD_PORT U2=ftp://$SYS_USER:$SYS_PASS@127.0.0.1:$FTP_LIST_PORT
  local U3=ftps://$SYS_USER:$SYS_PASS@127.0.0.1:$FTP_IMPLICIT_PORT
  ok() { echo "ok   $*"; }
  bad() { echo "FAIL $*"; fail=1; }
  t0=$(date +%s%N); T=$(mktemp -d); cd "$T" || return 1
  head -c 200000 /dev/urandom > src.bin; head -c 50000 src.bin > part.bin
  for U in "$U1" "$U2" "$U3"; do
    local O="-sS --ftp-ssl-reqd -k"; [ "${U%%:*}" = ftps ] && O="-sS -k"
    if curl $O -T part.bin "$U/f.bin" && curl $O -C - -T src.bin "$U/f.bin" &&
       curl $O "$U/f.bin" -o got.bin && cmp -s got.bin src.bin &&
       rm -f tail.bin && curl $O -C 1000 "$U/f.bin" -o tail.bin && cmp -s tail.bin <(tail -c +1001 src.bin) &&
       curl $O "$U/" -Q "MKD d" -Q "RNFR f.bin" -Q "RNTO d/g.bin" -Q "DELE d/g.bin" -Q "RMD d" -o /dev/null; then
      ok "FTP upload/resume/REST/rename/delete ${U##*@}"
    else bad "FTP ${U##*@}"; fi
  done
  curl -sS --ftp-ssl-reqd -k -X MLSD "$U1/" >/dev/null && ok "MLSD on pure-ftpd" || bad "MLSD on pure-ftpd"
  grep -q 'response: 500' <<< "$(curl -sS --ftp-ssl-reqd -k -X MLSD "$U2/" 2>&1)" && ok "MLSD refused (500) on vsftpd" || bad "MLSD not refused on vsftpd"
  curl -sS --ftp-ssl-reqd -k "$U2/" -o /dev/null || bad "LIST on vsftpd"
  sleep 0.3   # the syslog listener writes asynchronously
  for r in 'Command \[mlsd\]' 'Command \[rest\]' 'Command \[appe\]'; do
    grep -qi "$r" "$BASE/ftp-mlsd/commands.log" && ok "pure-ftpd log has $r" || bad "pure-ftpd log lacks $r"
  done
  for r in '"MLSD"' '"LIST' '"REST 1000"' '"APPE f.bin"'; do
    grep -q "$r" "$BASE/ftp-list/vsftpd.log" && ok "vsftpd log has $r" || bad "vsftpd log lacks $r"
  done
  grep -q '"PBSZ 0"' "$BASE/ftp-implicit/vsftpd.log" && ok "implicit-TLS vsftpd log" || bad "implicit-TLS vsftpd log"
  # implicit TLS: a plain-text client must not get a greeting
  curl -sS -m 1 "ftp://$SYS_USER:$SYS_PASS@127.0.0.1:$FTP_IMPLICIT_PORT/" -o /dev/null 2>/dev/null && bad "plain FTP accepted on implicit port" || ok "plain FTP refused on implicit port"
  printf 'put src.bin s.bin\nget s.bin s2.bin\nrm s.bin\n' > b.txt
  for p in "$SFTP_PORT" "$SFTP_PORT2"; do
    rm -f s2.bin
    sshpass -p "$SYS_PASS" sftp -q -P "$p" -o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
      -b b.txt "$SYS_USER@127.0.0.1" >/dev/null 2>&1 && cmp -s s2.bin src.bin && ok "SFTP on $p" || bad "SFTP on $p"
  done
  # the no-rename servers take uploads and refuse renames
  U=ftp://$FTP_USER:$FTP_PASS@127.0.0.1:$FTP_NORENAME_PORT
  if curl -sS --ftp-ssl-reqd -k -T part.bin "$U/nr.bin" && ! curl -sS --ftp-ssl-reqd -k "$U/" -Q "RNFR nr.bin" -Q "RNTO nr2.bin" -o /dev/null 2>/dev/null &&
     curl -sS --ftp-ssl-reqd -k "$U/" -Q "DELE nr.bin" -o /dev/null; then ok "pure-ftpd without renames"; else bad "pure-ftpd without renames"; fi
  printf 'put part.bin nr.bin\n-rename nr.bin nr2.bin\nrm nr.bin\n' > nr.txt
  sshpass -p "$SYS_PASS" sftp -P "$SFTP_NORENAME_PORT" -o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -b nr.txt "$SYS_USER@127.0.0.1" 2>&1 | grep -q 'Permission denied' && [ ! -e "$BASE/sftp/data/nr2.bin" ] &&
    [ ! -e "$BASE/sftp/data/nr.bin" ] && ok "SFTP without renames" || bad "SFTP without renames"
  printf 'pwd\n' > p.txt
  sshpass -p "$SYS_PASS" sftp -q -P "$SFTP_PORT" -o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -b p.txt "$SYS_USER@127.0.0.1" 2>/dev/null | grep -qF "$BASE/sftp/data" && ok "SFTP starts in $BASE/sftp/data" || bad "SFTP start directory"
  f1=$(ssh-keyscan -p "$SFTP_PORT" -t ed25519 127.0.0.1 2>/dev/null | ssh-keygen -l -E sha256 -f - | awk '{print $2}')
  f2=$(ssh-keygen -l -E sha256 -f "$BASE/sshd/ssh_host_ed25519_key.pub" | awk '{print $2}')
  [ -n "$f1" ] && [ "$f1" = "$f2" ] && ok "sshd host key matches $f2" || bad "sshd host key ($f1 vs $f2)"
  [ "$(ssh-keygen -l -E sha256 -f "$BASE/sshd2/ssh_host_ed25519_key.pub" | awk '{print $2}')" != "$f2" ] && ok "sshd2 has other keys" || bad "sshd2 keys"
  C="curl -sSk -u $DAV_USER:$DAV_PASS -o /dev/null -w %{http_code}"
  for B in "http://127.0.0.1:$DAV_PORT" "https://127.0.0.1:$DAVS_PORT"; do
    r="MKCOL=$($C -X MKCOL "$B/d/") PUT=$($C -T src.bin "$B/d/f.bin") PROPFIND=$($C -X PROPFIND -H 'Depth: 1' "$B/d/")"
    r="$r RANGE=$($C -r 0-99 "$B/d/f.bin") MOVE=$($C -X MOVE -H "Destination: $B/d/g.bin" "$B/d/f.bin") DELETE=$($C -X DELETE "$B/d/")"
    [ "$r" = "MKCOL=201 PUT=201 PROPFIND=207 RANGE=206 MOVE=201 DELETE=204" ] && ok "DAV $B $r" || bad "DAV $B $r"
  done
  B=http://127.0.0.1:$DAV_PORT/digest
  r="PUT=$($C --digest -T src.bin "$B/dg.bin") BASIC=$($C "$B/dg.bin") DELETE=$($C --digest -X DELETE "$B/dg.bin")"
  [ "$r" = "PUT=201 BASIC=401 DELETE=204" ] && ok "Digest DAV $r" || bad "Digest DAV $r"
  B=http://127.0.0.1:$DAV_NORANGE_PORT
  $C -T src.bin "$B/nr.bin" >/dev/null
  code=$(curl -sS -u "$DAV_USER:$DAV_PASS" -r 0-99 -D hdr.txt -o nr.bin -w '%{http_code}' "$B/nr.bin")
  [ "$code" = 200 ] && cmp -s nr.bin src.bin && ! grep -qi '^accept-ranges' hdr.txt && ok "no-Range DAV: ranged GET -> 200, whole file" || bad "no-Range DAV gave $code"
  [ "$($C "$B/nr.bin" -u x:y)" = 401 ] && ok "no-Range DAV needs auth" || bad "no-Range DAV auth"
  $C -X DELETE "$B/nr.bin" >/dev/null
  grep -q "port=$DAV_NORANGE_PORT range=\"bytes=0-99\"" "$BASE/dav/logs/access.log" && ok "DAV access log has Range" || bad "DAV access log"
  check_interop
  check_replace_servers
  smbclient //127.0.0.1/share -p "$SMB_PORT" -U "$SYS_USER%$SYS_PASS" -c 'put src.bin s.bin; get s.bin s3.bin; del s.bin' >/dev/null 2>&1 &&
    cmp -s s3.bin src.bin && ok "SMB put/get" || bad "SMB put/get"
  head -c 3M /dev/zero 2>/dev/null > "$BASE/small-disk/fill" && bad "small disk took 3 MiB" || ok "small disk is full after 2 MiB"
  rm -f "$BASE/small-disk/fill"
  DISPLAY=$XDISPLAY xdpyinfo >/dev/null 2>&1 && ok "Xvfb $XDISPLAY" || bad "Xvfb $XDISPLAY"
  cd /; rm -rf "$T"
  # leave the data roots empty for the tests
  find "${BASE:?}/ftp-mlsd/data/$FTP_USER" "$BASE/ftp-list/data" "$BASE/ftp-implicit/data" "$BASE/sftp/data" \
    "$BASE/dav/data" "$BASE/dav/digest" "$BASE/smb/share" "$BASE/nginx/data" "$BASE/proftpd/data" \
    "$BASE/proftpd-nooverwrite/data" "$BASE/ftp-anon/anon/pub" "$BASE/pyftpd/data" -mindepth 1 -xdev -delete 2>/dev/null
  echo "check took $(ms "$t0") ms"
  [ $fail = 0 ] && echo "check: all OK" || { echo "check: FAILED" >&2; return 1; }
}

# ---------------------------------------------------------------------------------------------- env
do_env() {
  [ -n "$SYS_PASS" ] || { echo "env: no password for $SYS_USER in $(password_file): run '$0 install' first" >&2; return 1; }
  local -a kv=(
    VELTO_TEST_DIR "$BASE"
    VELTO_HOST 127.0.0.1
    VELTO_FTP_MLSD_PORT "$FTP_MLSD_PORT"
    VELTO_FTP_LIST_PORT "$FTP_LIST_PORT"
    VELTO_FTP_IMPLICIT_PORT "$FTP_IMPLICIT_PORT"
    VELTO_SFTP_PORT "$SFTP_PORT"
    VELTO_SFTP_PORT2 "$SFTP_PORT2"
    VELTO_SFTP_NORENAME_PORT "$SFTP_NORENAME_PORT"
    VELTO_FTP_NORENAME_PORT "$FTP_NORENAME_PORT"
    VELTO_DAV_PORT "$DAV_PORT"
    VELTO_DAVS_PORT "$DAVS_PORT"
    VELTO_DAV_NORANGE_PORT "$DAV_NORANGE_PORT"
    VELTO_SMB_PORT "$SMB_PORT"
    VELTO_DISPLAY "$XDISPLAY"
    VELTO_FTP_USER "$FTP_USER"
    VELTO_FTP_PASSWORD "$FTP_PASS"
    VELTO_VSFTP_USER "$SYS_USER"
    VELTO_VSFTP_PASSWORD "$SYS_PASS"
    VELTO_FTP_IMPLICIT_USER "$SYS_USER"
    VELTO_FTP_IMPLICIT_PASSWORD "$SYS_PASS"
    VELTO_SFTP_USER "$SYS_USER"
    VELTO_SFTP_PASSWORD "$SYS_PASS"
    VELTO_DAV_USER "$DAV_USER"
    VELTO_DAV_PASSWORD "$DAV_PASS"
    VELTO_SMB_USER "$SYS_USER"
    VELTO_SMB_PASSWORD "$SYS_PASS"
    VELTO_SMB_DOMAIN WORKGROUP
    VELTO_SMB_SHARE share
    VELTO_FTP_MLSD_ROOT "$BASE/ftp-mlsd/data/$FTP_USER"
    VELTO_FTP_LIST_ROOT "$BASE/ftp-list/data"
    VELTO_FTP_IMPLICIT_ROOT "$BASE/ftp-implicit/data"
    VELTO_SFTP_ROOT "$BASE/sftp/data"
    VELTO_DAV_ROOT "$BASE/dav/data"
    VELTO_DAV_DIGEST_ROOT "$BASE/dav/digest"
    VELTO_SMALL_DISK "$BASE/small-disk"
    VELTO_SMB_ROOT "$BASE/smb/share"
    VELTO_FTP_MLSD_OWNER nobody:nogroup
    VELTO_FTP_LIST_OWNER "$SYS_USER:$SYS_USER"
    VELTO_FTP_IMPLICIT_OWNER "$SYS_USER:$SYS_USER"
    VELTO_SFTP_OWNER "$SYS_USER:$SYS_USER"
    VELTO_DAV_OWNER www-data:www-data
    VELTO_SMB_OWNER "$SYS_USER:$SYS_USER"
    VELTO_FTP_MLSD_LOG "$BASE/ftp-mlsd/commands.log"
    VELTO_FTP_MLSD_XFERLOG "$BASE/ftp-mlsd/xfer.log"
    VELTO_FTP_LIST_LOG "$BASE/ftp-list/vsftpd.log"
    VELTO_FTP_IMPLICIT_LOG "$BASE/ftp-implicit/vsftpd.log"
    VELTO_SFTP_LOG "$BASE/sshd/sshd.log"
    VELTO_SFTP2_LOG "$BASE/sshd2/sshd.log"
    VELTO_DAV_LOG "$BASE/dav/logs/access.log"
    VELTO_SMB_LOG_DIR "$BASE/smb/logs"
    VELTO_FTP_CERT "$BASE/certs/ftp/cert.pem"
    VELTO_DAV_CERT "$BASE/certs/dav/cert.pem"
    VELTO_SFTP_HOSTKEY_PUB "$BASE/sshd/ssh_host_ed25519_key.pub"
    VELTO_SFTP_HOSTKEY_RSA_PUB "$BASE/sshd/ssh_host_rsa_key.pub"
    VELTO_SFTP2_HOSTKEY_PUB "$BASE/sshd2/ssh_host_ed25519_key.pub"
    VELTO_SFTP2_HOSTKEY_RSA_PUB "$BASE/sshd2/ssh_host_rsa_key.pub"
    VELTO_NGINX_DAV_PORT "$NGINX_DAV_PORT"
    VELTO_NGINX_DAVS_PORT "$NGINX_DAVS_PORT"
    VELTO_NGINX_DAV_USER "$DAV_USER"
    VELTO_NGINX_DAV_PASSWORD "$DAV_PASS"
    VELTO_NGINX_DAV_ROOT "$BASE/nginx/data"
    VELTO_NGINX_DAV_OWNER www-data:www-data
    VELTO_NGINX_DAV_LOG "$BASE/nginx/logs/access.log"
    VELTO_NGINX_DAV_CERT "$BASE/certs/dav/cert.pem"
    VELTO_PROFTPD_PORT "$PROFTPD_PORT"
    VELTO_PROFTPD_SFTP_PORT "$PROFTPD_SFTP_PORT"
    VELTO_PROFTPD_USER "$SYS_USER"
    VELTO_PROFTPD_PASSWORD "$SYS_PASS"
    VELTO_PROFTPD_ROOT "$BASE/proftpd/data"
    VELTO_PROFTPD_OWNER "$SYS_USER:$SYS_USER"
    VELTO_PROFTPD_LOG "$BASE/proftpd/commands.log"
    VELTO_PROFTPD_SFTP_LOG "$BASE/proftpd/sftp.log"
    VELTO_PROFTPD_SFTP_HOSTKEY_PUB "$BASE/proftpd/keys/ssh_host_ecdsa_key.pub"
    VELTO_PROFTPD_SFTP_HOSTKEY_RSA_PUB "$BASE/proftpd/keys/ssh_host_rsa_key.pub"
    VELTO_PROFTPD_NOOVERWRITE_PORT "$PROFTPD_NOOVERWRITE_PORT"
    VELTO_PROFTPD_NOOVERWRITE_USER "$SYS_USER"
    VELTO_PROFTPD_NOOVERWRITE_PASSWORD "$SYS_PASS"
    VELTO_PROFTPD_NOOVERWRITE_ROOT "$BASE/proftpd-nooverwrite/data"
    VELTO_PROFTPD_NOOVERWRITE_OWNER "$SYS_USER:$SYS_USER"
    VELTO_PROFTPD_NOOVERWRITE_LOG "$BASE/proftpd-nooverwrite/commands.log"
    VELTO_FTP_ANON_PORT "$FTP_ANON_PORT"
    VELTO_FTP_ANON_USER "$ANON_USER"
    VELTO_FTP_ANON_PASSWORD "$ANON_PASS"
    VELTO_FTP_ANON_PATH /pub
    VELTO_FTP_ANON_ROOT "$BASE/ftp-anon/anon/pub"
    VELTO_FTP_ANON_OWNER "$ANON_OWNER:$ANON_OWNER"
    VELTO_FTP_ANON_LOG "$BASE/ftp-anon/vsftpd.log"
    VELTO_SFTP_POSIX_RENAME_REFUSED_PORT "$SFTP_POSIX_RENAME_REFUSED_PORT"
    VELTO_SFTP_POSIX_RENAME_REFUSED_LOG "$BASE/sshd-posix-rename-refused/sshd.log"
    VELTO_PYFTPD_PORT "$PYFTPD_PORT"
    VELTO_PYFTPD_USER "$PYFTPD_USER"
    VELTO_PYFTPD_PASSWORD "$PYFTPD_PASS"
    VELTO_PYFTPD_ROOT "$BASE/pyftpd/data"
    VELTO_PYFTPD_OWNER "$SYS_USER:$SYS_USER"
    VELTO_PYFTPD_LOG "$BASE/pyftpd/commands.log"
    VELTO_SERVERS_SCRIPT "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
  )
  local i
  for ((i = 0; i < ${#kv[@]}; i += 2)); do printf 'export %s=%q\n' "${kv[i]}" "${kv[i+1]}"; done
}

case "${1:-}" in
  install) do_install ;;
  start) do_start ;;
  stop) do_stop ;;
  check) do_check ;;
  env) do_env ;;
  status) do_status ;;
  sshd-rekey) do_rekey "${2:-1}" ;;
  start-one) do_start_one "${2:-}" ;;
  stop-one) do_stop_one "${2:-}" ;;
  *) echo "usage: $0 install|start|stop|check|env|status|sshd-rekey [1|2]|start-one NAME|stop-one NAME" >&2; exit 2 ;;
esac
