#include "views/DesktopServicesOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace velto {

void DesktopServicesOpener::open(const std::filesystem::path& file) {
  // The outcome is not looked at: a file no application takes stays unopened.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

}  // namespace velto
