/*
 * Translates the application's symbol names into theme icons by way of a fixed table. install()
 * sets the search paths and theme names in Qt's global icon settings, which the lookups in
 * symbol() then depend on, so it has to run before icons are fetched. symbol() gets its candidates
 * from themeNames() and takes the first one available. A symbol missing from the table and a
 * symbol whose names are all unavailable end the same way, with "image-missing".
 */
#include "views/Icons.h"

#include <QDir>
#include <QStandardPaths>

namespace velto::icons {

namespace {

// One row of the table. Rows are searched from the top, so if a symbol were listed twice, only its
// first row would count.
struct Mapping {
  std::string_view symbol;
  // The order is the order of preference. An initializer_list does not own its elements: they live
  // as long as the table only because the rows are initialised in place as a namespace-scope
  // constant.
  std::initializer_list<const char*> names;
};

// Symbolic icons first (drawn in one colour, as the symbols are), then the
// older full-colour names that other themes keep.
const Mapping mappings[] = {
    // sidebar and settings panes
    {"rectangle.split.2x1", {"view-dual-symbolic", "view-dual"}},
    {"books.vertical", {"user-bookmarks-symbolic", "x-office-address-book-symbolic", "user-bookmarks"}},
    {"arrow.triangle.2.circlepath", {"emblem-synchronizing-symbolic", "view-refresh-symbolic", "view-refresh"}},
    {"gearshape", {"preferences-system-symbolic", "preferences-system"}},
    {"paintbrush", {"preferences-desktop-appearance-symbolic", "preferences-desktop-theme"}},
    // connection kinds
    {"arrow.up.arrow.down.circle", {"network-transmit-receive-symbolic", "network-transmit-receive"}},
    {"lock.circle", {"channel-secure-symbolic", "security-high-symbolic", "security-high"}},
    {"terminal", {"utilities-terminal-symbolic", "utilities-terminal"}},
    {"globe", {"web-browser-symbolic", "network-workgroup-symbolic", "web-browser"}},
    {"lock.shield", {"security-high-symbolic", "security-high"}},
    {"externaldrive.connected.to.line.below", {"folder-remote-symbolic", "network-server-symbolic", "folder-remote"}},
    // documents and places
    {"doc.text", {"text-x-generic-symbolic", "text-x-generic"}},
    {"doc.questionmark", {"dialog-question-symbolic", "dialog-question"}},
    {"folder.fill", {"folder-symbolic", "folder"}},
    {"folder.badge.plus", {"folder-new-symbolic", "folder-new"}},
    {"server.rack", {"network-server-symbolic", "network-server"}},
    {"laptopcomputer", {"computer-symbolic", "computer"}},
    {"network", {"network-workgroup-symbolic", "network-workgroup"}},
    // actions
    {"plus", {"list-add-symbolic", "list-add"}},
    {"xmark", {"window-close-symbolic", "window-close"}},
    {"xmark.circle.fill", {"process-stop-symbolic", "process-stop"}},
    {"pencil", {"document-edit-symbolic", "accessories-text-editor"}},
    {"trash", {"user-trash-symbolic", "edit-delete-symbolic", "user-trash"}},
    {"bolt.horizontal", {"network-wired-symbolic", "network-wired"}},
    {"chevron.left", {"go-previous-symbolic", "go-previous"}},
    {"arrow.up", {"go-up-symbolic", "go-up"}},
    {"arrow.up.circle", {"go-up-symbolic", "go-up"}},
    {"arrow.down.circle", {"go-down-symbolic", "go-down"}},
    {"arrow.left.arrow.right", {"media-playlist-shuffle-symbolic", "go-next-symbolic", "go-next"}},
    {"arrow.up.doc", {"document-send-symbolic", "document-send"}},
    {"arrow.up.arrow.down", {"network-transmit-receive-symbolic", "network-transmit-receive"}},
    {"arrow.clockwise", {"view-refresh-symbolic", "view-refresh"}},
    {"arrow.clockwise.circle.fill", {"view-refresh-symbolic", "view-refresh"}},
    {"stop.circle", {"media-playback-stop-symbolic", "process-stop"}},
    {"rectangle.on.rectangle.angled", {"edit-copy-symbolic", "edit-copy"}},
    {"rectangle.on.rectangle.slash", {"edit-clear-symbolic", "edit-clear"}},
    {"list.bullet", {"view-list-bullet-symbolic", "view-list-symbolic", "view-list"}},
    {"square.grid.2x2", {"view-grid-symbolic", "view-app-grid-symbolic", "view-grid"}},
    // states
    {"clock", {"appointment-soon-symbolic", "alarm-symbolic", "appointment-soon"}},
    {"checkmark.circle", {"emblem-ok-symbolic", "emblem-default-symbolic", "emblem-default"}},
    {"checkmark.circle.fill", {"emblem-ok-symbolic", "emblem-default-symbolic", "emblem-default"}},
    {"minus.circle", {"list-remove-symbolic", "list-remove"}},
    {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", "dialog-warning"}},
};

}  // namespace

void install() {
  // The offscreen and minimal platforms name no theme, and a desktop's own
  // theme may lack the symbolic names: set both explicitly.
  QStringList paths = QIcon::themeSearchPaths();
  // Starts from Qt's present paths and only appends, so these keep their precedence. A data
  // location such as "/usr/share" yields "/usr/share/icons".
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    QString folder = QDir(data).filePath("icons");
    if (!paths.contains(folder)) paths.append(folder);
  }
  // Covers platforms whose data locations leave these folders out. The contains() test keeps a
  // folder already added by the loop above from being listed twice.
  for (const char* folder : {"/usr/local/share/icons", "/usr/share/icons"})
    if (!paths.contains(folder)) paths.append(folder);
  // This call replaces the whole list, which is why it was built up from the existing paths.
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName(themeName);
  QIcon::setFallbackThemeName("hicolor");
}

// A linear search with exact, case-sensitive comparison; "folder" does not find "folder.fill".
QStringList themeNames(std::string_view symbol) {
  for (const auto& mapping : mappings)
    if (mapping.symbol == symbol) {
      QStringList names;
      for (const char* name : mapping.names) names.append(name);
      return names;
    }
  return {};
}

// For "books.vertical" this tries "user-bookmarks-symbolic", then
// "x-office-address-book-symbolic", then "user-bookmarks". Each name is tested before it is
// fetched, because fromTheme() gives an empty icon for an unknown name and the search would stop
// there with nothing to draw.
QIcon symbol(std::string_view symbol) {
  for (const QString& name : themeNames(symbol))
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return QIcon::fromTheme("image-missing");
}

}  // namespace velto::icons
