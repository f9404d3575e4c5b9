#!/bin/bash
# scripts/check.sh on small trees laid out like the repository, each with at most one offending file:
# it must fail naming that file, and pass the allowed cases.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
fail=0

# name | file | content (\n = new line) | expected: "ok" or "fail"
cases=(
  "clean tree|VeltoCore/model/Other.h|int other();|ok"
  "unformatted core source|VeltoCore/model/Bad.cpp|int  f( ){return 1;}|fail"
  "unformatted bench source|bench/bench_x.cpp|int g() {\n        return 2; }|fail"
  "unformatted application header|VeltoFTP/views/Window.h|class  Window{};|fail"
  "Qt class in the core|VeltoCore/model/Name.h|#include <QString>|fail"
  "Qt module path in the core|VeltoCore/shim/Io.cpp|#include <QtCore/qstring.h>|fail"
  "client includes an engine|VeltoCore/clients/webdav/Dav.cpp|#include \"engines/transfer/BatchOperations.h\"|fail"
  "client includes an engine by a relative path|VeltoCore/clients/X.h|#include \"../engines/sync/Sync.h\"|fail"
  "engine includes a client|VeltoCore/engines/transfer/T.cpp|#include \"clients/FileClient.h\"|ok"
  "Widgets class in the state|VeltoFTP/state/Tabs.h|#include <QWidget>|fail"
  "Widgets module in the state|VeltoFTP/state/Tabs.cpp|#include <QtWidgets/QMainWindow>|fail"
  "views header in the state|VeltoFTP/state/Tabs.cpp|#include \"views/MainWindow.h\"|fail"
  "QtCore in the state|VeltoFTP/state/Queue.h|#include <QObject>|ok"
  "Widgets in the views|VeltoFTP/views/Main.h|#include <QMainWindow>|ok"
  "views include the shell|VeltoFTP/views/Panel.cpp|#include \"shell/MainWindow.h\"|fail"
  "model includes a client|VeltoCore/model/Item.h|#include \"clients/FileSystemClient.h\"|fail"
  "model includes an engine|VeltoCore/model/Item.cpp|#include \"engines/sync/SyncProfile.h\"|fail"
  "one client includes another|VeltoCore/clients/ftp/Ftp.cpp|#include \"clients/sftp/SFTPClient.h\"|fail"
  "one engine includes another it does not build on|VeltoCore/engines/diff/D.cpp|#include \"engines/transfer/T.h\"|fail"
  "QtGui in the state|VeltoFTP/state/Colours.h|#include <QColor>|fail"
  "QtGui module in the state|VeltoFTP/state/Image.cpp|#include <QtGui/QImage>|fail"
  "Qt in the updater|VeltoFTP/updater/Feed.cpp|#include <QString>|fail"
  "shell header in the state|VeltoFTP/state/app/A.cpp|#include \"state/../shell/Menus.h\"|fail"
  "a client on the shared curl layer|VeltoCore/clients/ftp/Ftp.cpp|#include \"clients/curl/CurlCommon.h\"|ok"
  "the factory on every client|VeltoCore/clients/factory/F.cpp|#include \"clients/sftp/SFTPClient.h\"|ok"
  "sync on compare and transfer|VeltoCore/engines/sync/S.cpp|#include \"engines/compare/C.h\"\n#include \"engines/transfer/T.h\"|ok"
  "views on the state|VeltoFTP/views/V.cpp|#include \"state/app/AppModel.h\"|ok"
  "shell on the views|VeltoFTP/shell/W.cpp|#include \"views/RootView.h\"|ok"
  "state on the client factory and the client interface|VeltoFTP/state/S.cpp|#include \"clients/FileSystemClient.h\"\n#include \"clients/factory/ClientFactory.h\"|ok"
  "state includes a client|VeltoFTP/state/session/S.cpp|#include \"clients/sftp/SFTPClient.h\"|fail"
  "views include a client|VeltoFTP/views/pane/P.cpp|#include \"clients/FileSystemClient.h\"|fail"
  "shell includes a client|VeltoFTP/shell/W.cpp|#include \"clients/factory/ClientFactory.h\"|fail"
  "state includes the updater|VeltoFTP/state/app/U.cpp|#include \"updater/UpdateCheck.h\"|fail"
  "state includes the update controller|VeltoFTP/state/app/U.cpp|#include \"feed_updates/FeedUpdateController.h\"|fail"
  "update controller on the state and the updater|VeltoFTP/feed_updates/F.cpp|#include \"state/app/Updates.h\"\n#include \"updater/UpdateCheck.h\"|ok"
  "update controller includes the views|VeltoFTP/feed_updates/F.cpp|#include \"views/updates/UpdateDialog.h\"|fail"
  "shell on the update controller|VeltoFTP/shell/B.cpp|#include \"feed_updates/FeedUpdateController.h\"|ok"
  # The views include only the engines' value headers they show, the shell none of the engines.
  "views on the engine value headers|VeltoFTP/views/V.cpp|#include \"engines/compare/FolderComparison.h\"\n#include \"engines/diff/DiffRow.h\"\n#include \"engines/sync/SyncProfile.h\"|ok"
  "views on a value header by a relative path|VeltoFTP/views/compare/C.cpp|#include \"../../../VeltoCore/engines/diff/DiffRow.h\"|ok"
  "views include the sync engine|VeltoFTP/views/sync/S.cpp|#include \"engines/sync/SyncEngine.h\"|fail"
  "views include the diff engine by a relative path|VeltoFTP/views/compare/C.cpp|#include \"../../../VeltoCore/engines/diff/TextDiff.h\"|fail"
  "views include the transfer engine|VeltoFTP/views/transfers/T.cpp|#include \"engines/transfer/TransferStep.h\"|fail"
  "shell includes an engine value header|VeltoFTP/shell/W.cpp|#include \"engines/sync/SyncProfile.h\"|fail"
  # The job queue runs jobs without knowing what they move.
  "job queue on the job and the tasks|VeltoFTP/state/session/JobQueue.cpp|#include \"state/session/JobQueue.h\"\n\n#include \"model/Errors.h\"\n#include \"state/session/TransferJob.h\"\n#include \"state/tasks/Task.h\"|ok"
  "job queue includes the transfer engine|VeltoFTP/state/session/JobQueue.cpp|#include \"engines/transfer/TransferEngine.h\"|fail"
  "job queue includes the pane|VeltoFTP/state/session/JobQueue.cpp|#include \"state/session/FilePane.h\"|fail"
  "job queue header includes the pane|VeltoFTP/state/session/JobQueue.h|#include \"state/session/FilePane.h\"|fail"
  # The same rules for includes in angle brackets; system headers in angle brackets are no project folder.
  "<> client includes an engine|VeltoCore/clients/webdav/Dav.cpp|#include <engines/transfer/BatchOperations.h>|fail"
  "<> views header in the state|VeltoFTP/state/Tabs.cpp|#include <views/MainWindow.h>|fail"
  "<> views include the shell|VeltoFTP/views/Panel.cpp|#include <shell/MainWindow.h>|fail"
  "<> model includes a client|VeltoCore/model/Item.h|#include <clients/FileSystemClient.h>|fail"
  "<> model includes an engine|VeltoCore/model/Item.cpp|#include <engines/sync/SyncProfile.h>|fail"
  "<> one client includes another|VeltoCore/clients/ftp/Ftp.cpp|#include <clients/sftp/SFTPClient.h>|fail"
  "<> one engine includes another it does not build on|VeltoCore/engines/diff/D.cpp|#include <engines/transfer/T.h>|fail"
  "<> shell header in the state|VeltoFTP/state/app/A.cpp|#include <state/../shell/Menus.h>|fail"
  "<> state includes a client|VeltoFTP/state/session/S.cpp|#include <clients/sftp/SFTPClient.h>|fail"
  "<> views include a client|VeltoFTP/views/pane/P.cpp|#include <clients/FileSystemClient.h>|fail"
  "<> shell includes a client|VeltoFTP/shell/W.cpp|#include <clients/factory/ClientFactory.h>|fail"
  "<> state includes the updater|VeltoFTP/state/app/U.cpp|#include <updater/UpdateCheck.h>|fail"
  "<> state includes the update controller|VeltoFTP/state/app/U.cpp|#include <feed_updates/FeedUpdateController.h>|fail"
  "<> update controller includes the views|VeltoFTP/feed_updates/F.cpp|#include <views/updates/UpdateDialog.h>|fail"
  "<> the updater includes the state|VeltoFTP/updater/U.cpp|#include <state/tasks/Task.h>|fail"
  "<> engine includes a client|VeltoCore/engines/transfer/T.cpp|#include <clients/FileClient.h>|ok"
  "<> views on the state|VeltoFTP/views/V.cpp|#include <state/app/AppModel.h>|ok"
  "<> views include the comparer|VeltoFTP/views/compare/C.cpp|#include <engines/compare/FolderComparer.h>|fail"
  "<> views on a value header|VeltoFTP/views/compare/C.cpp|#include <engines/compare/FolderComparison.h>|ok"
  "<> shell includes an engine value header|VeltoFTP/shell/W.cpp|#include <engines/diff/DiffRow.h>|fail"
  "<> system headers with a folder|VeltoCore/model/M.cpp|#include <sys/stat.h>\n#include <unicode/coll.h>\n\n#include <nlohmann/json.hpp>|ok"
  "<> system headers in the updater|VeltoFTP/updater/U.cpp|#include <curl/curl.h>\n#include <openssl/evp.h>|ok"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file content want <<< "$c"
  tree=$(mktemp -d "$T/tree.XXXX")
  cp "$REPO/.clang-format" "$tree/"
  mkdir -p "$tree/VeltoCore/model" "$tree/tests" && printf 'int answer();\n' > "$tree/VeltoCore/model/Good.h"
  mkdir -p "$tree/$(dirname "$file")" && printf '%b\n' "$content" > "$tree/$file"
  out=$(bash "$REPO/scripts/check.sh" "$tree" 2>&1); rc=$?
  if [ "$want" = ok ]; then
    [ $rc = 0 ] || { echo "FAIL: $name: exit code $rc: $out"; fail=1; }
  else
    [ $rc = 1 ] || { echo "FAIL: $name: exit code $rc, expected 1: $out"; fail=1; }
    grep -qF "check: $file:" <<< "$out" || { echo "FAIL: $name: $file not named: $out"; fail=1; }
    [ "$(grep -c '^check: ' <<< "$out")" = 1 ] || { echo "FAIL: $name: more than the one file named: $out"; fail=1; }
  fi
done
[ $fail = 0 ] && echo "check.sh: all ${#cases[@]} cases as expected"
exit $fail
