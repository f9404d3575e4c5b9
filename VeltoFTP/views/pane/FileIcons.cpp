/*
 * Turns a file item into a themed icon, doing the slow lookup once per key. `fileIcon` asks
 * `fileIconKey` for the key, tries the cache, and on a miss stores what `lookUp` finds, so items
 * with the same key share one icon. `prepareFileIcons` fills that same cache ahead of time through
 * `runEach`, which spreads the work over turns of the event loop.
 */
#include "views/pane/FileIcons.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "views/Icons.h"

namespace velto {

namespace {

// Never pruned: a listing has a handful of distinct extensions.
QHash<QString, QIcon>& cache() {
  static QHash<QString, QIcon> icons;
  return icons;
}

QIcon lookUp(const QString& key) {
  QMimeDatabase types;
  QMimeType type;
  if (key == QLatin1String("/folder")) {
    type = types.mimeTypeForName(QStringLiteral("inode/directory"));
  } else if (!key.isEmpty()) {
    // The key is a bare extension, so a made-up name such as "x.pdf" gives the database something
    // to match. Several types may claim it; the first is taken.
    const QList<QMimeType> declared = types.mimeTypesForFileName(QStringLiteral("x.") + key);
    if (!declared.isEmpty()) type = declared.first();
  }
  if (!type.isValid()) type = types.mimeTypeForName(QStringLiteral("application/octet-stream"));
  QIcon icon = QIcon::fromTheme(type.iconName());
  // Icon themes often lack the exact type, so the search widens: generic icon, then plain text
  // (files only), then the style's built-in icon.
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull() && key != QLatin1String("/folder")) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
  if (icon.isNull())
    icon =
        QApplication::style()->standardIcon(key == QLatin1String("/folder") ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  return icon;
}

// Runs the steps from `step` on, one per turn of the event loop.
void runEach(std::shared_ptr<std::vector<std::function<void()>>> steps, size_t step) {
  // The pending callback holds the shared list, so the steps outlive the caller until the last has
  // run.
  if (step >= steps->size()) return;
  QTimer::singleShot(0, qApp, [steps, step] {
    (*steps)[step]();
    runEach(steps, step + 1);
  });
}

}  // namespace

QString fileIconKey(const FileItem& item) {
  if (item.isDirectory) return QStringLiteral("/folder");
  return QString::fromStdString(fileExtension(item.name));
}

QIcon fileIcon(const FileItem& item) {
  QString key = fileIconKey(item);
  auto found = cache().constFind(key);
  if (found != cache().constEnd()) return *found;
  QIcon icon = lookUp(key);
  cache().insert(key, icon);
  return icon;
}

void prepareFileIcons(std::initializer_list<int> sizes, qreal ratio) {
  static bool prepared = false;
  if (std::exchange(prepared, true)) return;
  auto steps = std::make_shared<std::vector<std::function<void()>>>();
  // Two sizes give seven steps: a lookup and two images for a file, the same for a folder, then
  // the pattern step.
  for (bool folder : {false, true}) {
    FileItem item("/a", std::nullopt, folder, false, 0);
    steps->push_back([item] { fileIcon(item); });
    for (int size : sizes) steps->push_back([item, size, ratio] { fileIcon(item).pixmap(QSize(size, size), ratio); });
  }
  // The database's wildcard patterns are made ready the first time a name needs them (an extension it
  // doesn't list, such as "log.1" or "photo.jpg-2").
  steps->push_back([] { QMimeDatabase().mimeTypesForFileName(QStringLiteral("x.x-1")); });
  runEach(std::move(steps), 0);
}

std::size_t fileIconCacheSize() { return static_cast<std::size_t>(cache().size()); }

}  // namespace velto
