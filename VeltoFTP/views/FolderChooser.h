#pragma once
#include <optional>
#include <string>

class QWidget;

namespace velto {

// Asks the user for a local folder. The wizard and the sync editor reach the system's chooser
// through this, so that tests can answer it.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder's path as the file system spells it; nothing when the
  // user cancelled. Runs modally over `parent`.
  virtual std::optional<std::string> chooseFolder(QWidget* parent) = 0;
};

// The platform's folder dialog: folders only, new ones allowed, confirmed with "Choose".
class DialogFolderChooser : public FolderChooser {
 public:
  std::optional<std::string> chooseFolder(QWidget* parent) override;
};

}  // namespace velto
