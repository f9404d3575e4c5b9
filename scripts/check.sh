#!/bin/bash
# check.sh [ROOT] -- style and layering rules the compiler does not enforce. Exits non-zero, naming each
# offending file and line, when
#   - a C++ source under VeltoCore/, VeltoFTP/, tests/ or bench/ is not as clang-format 14 writes it;
#   - a source under VeltoCore/ or VeltoFTP/ includes a folder of the project, or a part of Qt, that the
#     table of layers below does not allow it (the core and the updater have no Qt, the state QtCore only,
#     engines build on clients, no client on another, the views nothing of the shell and of the engines
#     only the value headers they show, the shell nothing of the engines, the job queue nothing of what its jobs move, ...).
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

while IFS= read -r f; do
  flag "$f: not formatted as .clang-format asks (clang-format -i $f)"
done < <(sources VeltoCore VeltoFTP tests bench | tr '\n' '\0' | xargs -0 -r "$CF" --dry-run -Werror 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)

# Which of the project's folders each folder's includes may name, and how much of Qt. The most specific row
# holds for a file; a folder that no row covers may include nothing of the project. An include names a folder
# by its path ("clients/ftp/FTPClient.h" names clients/ftp, "clients/UniqueFd.h" names clients, "../x/y.h" is
# resolved from the file's folder); a name without a folder is the file's own folder or its private headers.
# Both spellings count: <engines/sync/SyncProfile.h> names engines/sync as "engines/sync/SyncProfile.h" does;
# an include in angle brackets whose first folder is none of the project's (<nlohmann/json.hpp>) is a system
# header. "X/*" stands for every folder under X; a row may also name single headers ("engines/sync/SyncProfile.h"),
# which it allows alone of their folder, and goes on over indented lines.
#   folder                     project folders it may include                                 Qt
layers='
VeltoCore/model                model                                                          none
VeltoCore/shim                 shim                                                           none
VeltoCore/clients              model clients                                                  none
VeltoCore/clients/curl         model clients clients/curl shim                                none
VeltoCore/clients/ftp          model clients clients/curl clients/ftp shim                    none
VeltoCore/clients/webdav       model clients clients/curl clients/webdav shim                 none
VeltoCore/clients/sftp         model clients clients/sftp                                     none
VeltoCore/clients/smb          model clients clients/smb                                      none
VeltoCore/clients/factory      model clients clients/*                                        none
VeltoCore/engines/transfer     model clients engines/transfer                                 none
VeltoCore/engines/compare      model clients engines/compare                                  none
VeltoCore/engines/diff         model engines/diff                                             none
VeltoCore/engines/sync         model clients engines/transfer engines/compare engines/sync    none
VeltoFTP/updater               model clients clients/curl shim updater                        none
VeltoFTP/feed_updates          model state/* updater feed_updates                             core
VeltoFTP/state                 model clients clients/factory engines/* state/*                core
VeltoFTP/state/session/JobQueue.h   model state/tasks state/session/TransferJob.h          core
                               state/session/TransferRun.h state/session/PlannedWrite.h
VeltoFTP/state/session/JobQueue.cpp model state/tasks state/session/JobQueue.h             core
                               state/session/TransferJob.h state/session/TransferRun.h
VeltoFTP/views                 model state/* views views/*                                    widgets
                               engines/compare/FolderComparison.h engines/diff/DiffRow.h
                               engines/sync/SyncProfile.h
VeltoFTP/shell                 model state/* views views/* shell feed_updates                 widgets
'

# The Qt classes of the Gui and Widgets modules, by header name; any other Q-class is QtCore's.
qtw=$(ls -d /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets 2>/dev/null | head -1)
qtg=$(ls -d /usr/include/*/qt6/QtGui /usr/include/qt6/QtGui 2>/dev/null | head -1)
classes() { { [ -n "$1" ] && ls "$1"; printf '%s\n' "${@:2}"; } | grep -v '\.h$' | tr '\n' ' '; }
widget_classes=$(classes "$qtw" QWidget QMainWindow QDialog QApplication QOpenGLWidget)
gui_classes=$(classes "$qtg" QColor QFont QImage QPixmap QIcon QPainter QGuiApplication)

# One pass over every include ("file:line:text"); one "file:line: why" for each that the table refuses.
while IFS= read -r line; do
  flag "$line"
done < <(sources VeltoCore VeltoFTP | tr '\n' '\0' |
  xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
  awk -v layers="$layers" -v wc=" $widget_classes " -v gc=" $gui_classes " '
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; i++) {
        if (rows[i] ~ /^[ \t]+[^ \t]/) {  # an indented line goes on with the row above
          if (rc) { t = rows[i]; sub(/^[ \t]+/, "", t); gsub(/[ \t]+/, " ", t); sub(/ $/, "", t); allow[rc] = allow[rc] t " " }
          continue
        }
        k = split(rows[i], f, /[ \t]+/)
        if (k < 3) continue
        rc++; folder[rc] = f[1]; qt[rc] = f[k]; allow[rc] = " "
        for (j = 2; j < k; j++) allow[rc] = allow[rc] f[j] " "
        top = f[1]; sub(/^[^\/]*\//, "", top); sub(/\/.*/, "", top); project[top] = 1
      }
    }
    function normalise(p,   parts, out, m, i, c, r) {
      m = split(p, parts, "/"); c = 0
      for (i = 1; i <= m; i++) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == ".." && c > 0) { c--; continue }
        out[++c] = parts[i]
      }
      r = ""; for (i = 1; i <= c; i++) r = r (i > 1 ? "/" : "") out[i]
      return r
    }
    function allows(list, fold,   m, a, i, pre) {
      if (index(list, " " fold " ")) return 1
      m = split(list, a, " ")
      for (i = 1; i <= m; i++)
        if (a[i] ~ /\/\*$/) {
          pre = substr(a[i], 1, length(a[i]) - 1)
          if (index(fold, pre) == 1 && length(fold) > length(pre)) return 1
        }
      return 0
    }
    {
      file = $0; sub(/:.*/, "", file); rest = substr($0, length(file) + 2)
      ln = rest; sub(/:.*/, "", ln); text = substr(rest, length(ln) + 2)
      inc = text; sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", inc); sub(/[">].*/, "", inc)
      best = 0; bestlen = 0
      for (r = 1; r <= rc; r++)
        if (index(file "/", folder[r] "/") == 1 && length(folder[r]) > bestlen) { best = r; bestlen = length(folder[r]) }
      allowed = best ? allow[best] : " "; qtallowed = best ? qt[best] : "none"
      if (text ~ /include[ \t]*</) {
        level = "none"
        if (inc ~ /^Qt(Widgets|OpenGLWidgets)(\/|$)/) level = "widgets"
        else if (inc ~ /^Qt(Gui|OpenGL)(\/|$)/) level = "gui"
        else if (inc ~ /^Qt[A-Za-z0-9]*(\/|$)/ || inc ~ /^q[a-z0-9_]*\.h$/) level = "core"
        else if (inc ~ /^Q[A-Z][A-Za-z0-9]*$/) {
          if (index(wc, " " inc " ")) level = "widgets"
          else if (index(gc, " " inc " ")) level = "gui"
          else level = "core"
        }
        if (level != "none") {
          if (qtallowed == "widgets" || (qtallowed == "core" && level == "core")) next
          printf "%s:%s: Qt %s include where %s: %s\n", file, ln, level,
            (qtallowed == "none" ? "no Qt is allowed" : "only QtCore is allowed"), inc
          next
        }
        # Angle brackets search the include path only, never the folder of the including file.
        inc = normalise(inc)
        if (inc !~ /\// || !((substr(inc, 1, index(inc, "/") - 1)) in project)) next
      } else if (inc ~ /^\.\.?\//) {
        dir = file; sub(/\/[^\/]*$/, "", dir)
        inc = normalise(dir "/" inc); sub(/^(VeltoCore|VeltoFTP)\//, "", inc)
      } else if (inc ~ /(^|\/)\.\.?(\/|$)/) inc = normalise(inc)
      if (inc !~ /\//) next
      m = split(inc, p, "/"); fold = p[1]
      if ((fold == "clients" || fold == "engines" || fold == "state" || fold == "views") && m > 2) fold = fold "/" p[2]
      if (!allows(allowed, fold) && !index(allowed, " " inc " "))
        printf "%s:%s: %s may not include %s: %s\n", file, ln, (best ? folder[best] : "this folder"), fold, inc
    }')

[ $fail = 0 ] && echo "check: style and layering OK"
exit $fail
