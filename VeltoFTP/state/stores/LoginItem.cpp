/*
 * Turns starting at login on or off by writing or deleting one desktop entry, and reads the state
 * back from the disk on each query. setEnabled builds the whole text through entryText, which
 * passes the program path through execArgument, before the file is touched. Both paths are fixed
 * when the object is built, so an entry names the executable that was found then.
 */
#include "state/stores/LoginItem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "model/Errors.h"
#include "model/Text.h"
#include "model/VeltoError.h"
#include "state/stores/JsonFile.h"

namespace velto {

LoginItem::LoginItem(std::filesystem::path file, std::string executable)
    : file_(std::move(file)), executable_(std::move(executable)) {}

std::filesystem::path LoginItem::defaultFile() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = std::filesystem::path(home) / ".config";
  return config / "autostart" / "com.orvandel.VeltoFTP.desktop";
}

std::string LoginItem::currentExecutable() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

bool LoginItem::isEnabled() const {
  // lstat looks at the entry itself, so a symbolic link counts as off even when it leads to a
  // regular file.
  struct stat st {};
  return ::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LoginItem::execArgument(const std::string& argument) {
  if (!isValidUtf8(argument))
    throw VeltoError::invalidConfiguration("The application's path isn't valid UTF-8, so it can't open at login.");
  std::string quoted = "\"";
  for (char c : argument) {
    // Where char is signed, the UTF-8 bytes of é are negative and would be taken for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      throw VeltoError::invalidConfiguration(
          "The application's path holds a control character, so it can't open at login.");
    switch (c) {
      // Escaped once inside the quotes, and that backslash once more as a
      // string value: "\\$" in the file stands for "$", four backslashes for one.
      case '"':
      case '`':
      case '$':
      case '\\':
        // /opt/50%$x comes out as "/opt/50%%\\$x", with the quotes.
        quoted += "\\\\";
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

std::string LoginItem::entryText() const {
  if (executable_.empty() || executable_.front() != '/')
    throw VeltoError::invalidConfiguration("The application's own path couldn't be found.");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=VeltoFTP\n"
         "Exec=" +
         execArgument(executable_) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void LoginItem::setEnabled(bool enabled) {
  if (enabled) {
    JsonFile::writeText(file_, entryText());
    return;
  }
  // An entry that is already gone counts as removed, so turning it off twice succeeds.
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) throwErrno(file_);
}

}  // namespace velto
