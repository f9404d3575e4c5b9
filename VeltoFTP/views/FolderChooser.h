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
  // user cancelled. Runs modally over `parent`, starting in `current` (the
  // folder the asking field holds), else in the home folder.
  virtual std::optional<std::string> chooseFolder(QWidget* parent, const std::string& current) = 0;
};

// The platform's folder dialog: folders only, new ones allowed, confirmed with "Choose".
class DialogFolderChooser : public FolderChooser {
 public:
  std::optional<std::string> chooseFolder(QWidget* parent, const std::string& current) override;
};

}  // namespace velto
