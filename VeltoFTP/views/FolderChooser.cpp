/*
 * Runs Qt's folder dialog modally and turns the outcome into a path or nothing, converting between
 * byte strings and QString on the way in and out.
 */
#include "views/FolderChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace velto {

std::optional<std::string> DialogFolderChooser::chooseFolder(QWidget* parent, const std::string& current) {
  QFileDialog dialog(parent);
  // Not the process's working folder, which means nothing to the user.
  const QString start = QFile::decodeName(QByteArray::fromStdString(current));
  dialog.setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : QDir::homePath());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // encodeName reverses the decodeName conversion above, so the result is in the same byte form as
  // `current`.
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

}  // namespace velto
