#include "views/sync/FolderChooser.h"

#include <QFile>
#include <QFileDialog>

namespace velto {

std::optional<std::string> DialogFolderChooser::chooseFolder(QWidget* parent) {
  const QString folder = QFileDialog::getExistingDirectory(parent);
  if (folder.isEmpty()) return std::nullopt;
  return QFile::encodeName(folder).toStdString();
}

}  // namespace velto
