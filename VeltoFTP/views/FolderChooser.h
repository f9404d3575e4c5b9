#pragma once
#include <QString>
#include <optional>

class QWidget;

namespace velto {

// Asks the user for a local folder. The platform's folder dialog by default;
// tests answer it themselves.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder's path, or nothing when the user cancelled.
  virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& start) = 0;

  // The folder dialog: folders only, new folders allowed, confirmed with "Choose".
  static FolderChooser& platform();
};

}  // namespace velto
