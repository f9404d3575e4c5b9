#include "views/FolderChooser.h"

#include <QFileDialog>

namespace velto {

namespace {
class DialogFolderChooser : public FolderChooser {
 public:
  std::optional<QString> chooseFolder(QWidget* parent, const QString& start) override {
    QFileDialog dialog(parent, QString(), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
  }
};
}  // namespace

FolderChooser& FolderChooser::platform() {
  static DialogFolderChooser chooser;
  return chooser;
}

}  // namespace velto
