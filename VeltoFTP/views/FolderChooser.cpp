#include "views/FolderChooser.h"

#include <QFile>
#include <QFileDialog>

namespace velto {

std::optional<std::string> DialogFolderChooser::chooseFolder(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

}  // namespace velto
