#include "views/pane/FileIcons.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>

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
    const QList<QMimeType> declared = types.mimeTypesForFileName(QStringLiteral("x.") + key);
    if (!declared.isEmpty()) type = declared.first();
  }
  if (!type.isValid()) type = types.mimeTypeForName(QStringLiteral("application/octet-stream"));
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull() && key != QLatin1String("/folder")) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
  if (icon.isNull())
    icon =
        QApplication::style()->standardIcon(key == QLatin1String("/folder") ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  return icon;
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

std::size_t fileIconCacheSize() { return static_cast<std::size_t>(cache().size()); }

}  // namespace velto
