#!/bin/bash
# check.sh [ROOT] -- style and layering rules the compiler does not enforce. Exits non-zero, naming each
# offending file, when
#   - a C++ source under VeltoCore/, VeltoFTP/, tests/ or bench/ is not as clang-format 14 writes it;
#   - a file under VeltoCore/ includes Qt: the core has no GUI toolkit;
#   - a client (VeltoCore/clients/) includes an engine (VeltoCore/engines/): engines build on clients;
#   - VeltoFTP/state/ includes a Qt Widgets header or anything from views/: the application state is
#     tested without widgets.
# ROOT defaults to this repository.
set -uo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$ROOT" || exit 2
fail=0
flag() { echo "check: $1" >&2; fail=1; }

CF=$(command -v clang-format-14 || command -v clang-format) ||
  { echo "check: clang-format 14 is not installed (bash scripts/install-deps.sh)" >&2; exit 2; }
"$CF" --version | grep -q 'version 14\.' || { echo "check: $CF is not clang-format 14" >&2; exit 2; }

sources() {  # sources DIR...: C++ files under the folders that exist
  local d dirs=()
  for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -gt 0 ] && find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) | sort
}

# bad_includes WHY ERE DIR...: every #include under DIR whose path starts with ERE
bad_includes() {
  local why=$1 re=$2 line; shift 2
  while IFS= read -r line; do
    flag "${line%%:*}: $why: ${line#*:*:}"
  done < <(sources "$@" | tr '\n' '\0' |
    xargs -0 -r grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($re)")
}

while IFS= read -r f; do
  flag "$f: not formatted as .clang-format asks (clang-format -i $f)"
done < <(sources VeltoCore VeltoFTP tests bench | tr '\n' '\0' | xargs -0 -r "$CF" --dry-run -Werror 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)

bad_includes "Qt include in the core" 'Qt[A-Za-z0-9]*/|Qt[A-Za-z0-9]*[>"]|Q[A-Z][A-Za-z0-9]*[>"]' VeltoCore
bad_includes "a client includes an engine" '([^">]*/)?engines/' VeltoCore/clients

if [ -d VeltoFTP/state ]; then
  # every header of the installed QtWidgets module, by class name and by file name
  qtw=$(ls -d /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets 2>/dev/null | head -1)
  widgets='QWidget|QMainWindow|QDialog|QApplication'
  [ -n "$qtw" ] && widgets=$(ls "$qtw" | sed 's/\./\\./g' | tr '\n' '|'); widgets=${widgets%|}
  bad_includes "Widgets include in the application state" "QtWidgets[/>\"]|($widgets)[>\"]" VeltoFTP/state
  bad_includes "views include in the application state" '([^">]*/)?views/' VeltoFTP/state
fi

[ $fail = 0 ] && echo "check: style and layering OK"
exit $fail
