#pragma once
#include <filesystem>
#include <string>

namespace velto {

// Whether the application starts when the user logs in: an XDG autostart
// entry "$XDG_CONFIG_HOME/autostart/com.orvandel.VeltoFTP.desktop" that
// starts this program. The entry's presence is the whole state; nothing is
// kept elsewhere. Main thread only.
class LoginItem {
 public:
  explicit LoginItem(std::filesystem::path file = defaultFile(), std::string executable = currentExecutable());

  // In "$XDG_CONFIG_HOME/autostart" (default ~/.config/autostart).
  static std::filesystem::path defaultFile();
  // The running program's absolute path.
  static std::string currentExecutable();

  const std::filesystem::path& file() const { return file_; }

  // True while the entry is there as a regular file.
  bool isEnabled() const;
  // Writes the entry atomically (creating the folder), or removes it. Throws
  // FileError when the folder cannot be written or the entry not removed, and
  // VeltoError for a program path that no entry can hold; either way nothing
  // has changed.
  void setEnabled(bool enabled);

  // The entry's text for this program.
  std::string entryText() const;
  // One Exec argument quoted and escaped so that a launcher gives back
  // exactly `argument`: in double quotes with `"`, `` ` ``, `$` and `\`
  // backslash-escaped and "%" doubled, each of those backslashes escaped again
  // as a string value.
  // Throws VeltoError for text that is not UTF-8 or holds a control character.
  static std::string execArgument(const std::string& argument);

 private:
  std::filesystem::path file_;
  std::string executable_;
};

}  // namespace velto
