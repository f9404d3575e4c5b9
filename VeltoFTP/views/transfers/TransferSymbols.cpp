/*
 * Turns a symbol name into an icon of the desktop's theme: a fixed table gives the candidate theme
 * names for each symbol, in order of preference, and the first one the theme can supply is
 * returned.
 */
#include "views/transfers/TransferSymbols.h"

#include <QHash>

namespace velto::transfers {

QIcon symbol(const QString& name) {
  // Built on the first call and shared by later ones. The order within a list matters, because the
  // search stops at the first hit.
  static const QHash<QString, QStringList> themeNames = {
      {"clock", {"alarm-symbolic", "appointment-soon", "clock"}},
      {"arrow.triangle.2.circlepath", {"view-refresh-symbolic", "view-refresh"}},
      {"checkmark.circle.fill", {"emblem-ok-symbolic", "emblem-default", "dialog-ok"}},
      {"minus.circle", {"list-remove-symbolic", "list-remove"}},
      {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", "dialog-warning"}},
      {"arrow.clockwise.circle.fill", {"view-refresh-symbolic", "view-refresh"}},
      {"xmark.circle.fill", {"process-stop-symbolic", "process-stop"}},
      {"xmark", {"window-close-symbolic", "window-close"}},
      {"checkmark.circle", {"emblem-ok-symbolic", "emblem-default"}},
      {"rectangle.on.rectangle.angled", {"edit-copy-symbolic", "edit-copy"}},
      {"doc.questionmark", {"dialog-question-symbolic", "dialog-question"}},
      {"arrow.up.arrow.down.circle", {"network-transmit-receive-symbolic", "folder-remote"}},
      {"lock.circle", {"channel-secure-symbolic", "security-high"}},
      {"terminal", {"utilities-terminal-symbolic", "utilities-terminal"}},
      {"globe", {"web-browser-symbolic", "applications-internet"}},
      {"lock.shield", {"security-high-symbolic", "security-high"}},
      {"externaldrive.connected.to.line.below", {"network-server-symbolic", "network-server", "drive-harddisk"}},
      {"folder.fill", {"folder-symbolic", "folder"}},
      {"books.vertical", {"user-bookmarks-symbolic", "bookmark-new"}},
      {"bolt.horizontal", {"network-wired-symbolic", "network-wired"}},
      {"pencil", {"document-edit-symbolic", "document-edit"}},
      {"trash", {"user-trash-symbolic", "user-trash"}},
      {"plus", {"list-add-symbolic", "list-add"}},
      {"arrow.up.arrow.down", {"network-transmit-receive-symbolic", "network-transmit-receive"}},
  };
  // For "clock" this tries "alarm-symbolic", then "appointment-soon", then "clock". A name that is
  // not in the table yields an empty list, so the loop does not run.
  for (const QString& theme : themeNames.value(name))
    if (QIcon icon = QIcon::fromTheme(theme); !icon.isNull()) return icon;
  // A null icon covers both an unknown name and a theme without any of the candidates.
  return {};
}

}  // namespace velto::transfers
