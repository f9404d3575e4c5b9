#!/bin/bash
# Runs every client's big-file comparison against the test servers and prints
# one table: each row the project's client and its peer tool (sftp, curl)
# alternating from the same page-cache state, min / median / max seconds of
# both, the ratio of the medians (peer / project: below 1 the project is
# slower) and the project's peak resident memory during its runs.
#
#   bash bench/run-clients.sh            # 1 GiB files, 3 runs of each side
#   VELTO_BENCH_MB=64 VELTO_BENCH_DELAY_MB=16 bash bench/run-clients.sh   # a quick try
#
# VELTO_BENCH_ROUNDS sets the runs per side. Servers already running (with
# the same environment) are used and left running; otherwise they are started
# here and stopped at the end. Run as root: each timed run starts after
# `sync` and dropping the page cache, which only root may do.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${VELTO_BUILD_DIR:-build}

bash scripts/build.sh || exit 1
started=0
if ! bash tests/servers/servers.sh status >/dev/null 2>&1; then
  bash tests/servers/servers.sh start || exit 1
  started=1
fi
eval "$(bash tests/servers/servers.sh env)"

table=$(mktemp)
log=$(mktemp)
trap 'rm -f "$table" "$log"; [ $started = 1 ] && bash tests/servers/servers.sh stop >/dev/null 2>&1' EXIT
export VELTO_BENCH_TABLE=$table
# The small-file benchmarks are left out: they have their own tables.
export VELTO_BENCH_FILES=1 VELTO_BENCH_DAV_FILES=1 VELTO_BENCH_SMALL=1

rc=0
run() {
  echo "== $*" >&2
  env "$@" --benchmark_filter=Paired >>"$log" 2>&1 || { echo "failed: $* (output in the log below)" >&2; rc=1; }
}
run "$BUILD/bench/bench_sftp"
run VELTO_BENCH_FTPS=0 "$BUILD/bench/bench_ftp"
run VELTO_BENCH_FTPS=1 "$BUILD/bench/bench_ftp"
run VELTO_BENCH_DAVS=0 "$BUILD/bench/bench_webdav"
run VELTO_BENCH_DAVS=1 "$BUILD/bench/bench_webdav"

echo
echo "$(nproc) cores, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s | %-20s | %-20s | %5s | %7s | %s\n' "row (seconds)" "project min/med/max" "peer min/med/max" \
  ratio "RSS MiB" note
cat "$table"
[ $rc = 0 ] || { echo; cat "$log"; }
exit $rc
