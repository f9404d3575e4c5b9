#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ReadOnlyFolder.h"
#include "TestSupport.h"
#include "model/Errors.h"
#include "state/stores/LoginItem.h"

using namespace velto;
using velto::test::readFile;
using velto::test::ScratchDir;

namespace {

// Points XDG_CONFIG_HOME at a scratch folder for the life of the object.
class ConfigHome {
 public:
  ConfigHome()
      : saved_(std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                              : std::nullopt) {
    ::setenv("XDG_CONFIG_HOME", folder_.str().c_str(), 1);
  }
  ~ConfigHome() {
    if (saved_)
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::path autostart() const { return folder_ / "autostart"; }

 private:
  ScratchDir folder_{"config-home"};
  std::optional<std::string> saved_;
};

struct Command {
  int status = -1;
  std::string output;
};

Command run(const std::string& command) {
  Command result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) result.output.append(buffer.data(), n);
  result.status = ::pclose(pipe.release());
  return result;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a launcher reads from the Exec line, written from the Desktop Entry
// rules on their own: first the string escapes, then the one quoted argument.
std::optional<std::string> execArgumentOf(const std::string& entry) {
  const size_t start = entry.find("\nExec=");
  if (start == std::string::npos) return std::nullopt;
  const size_t end = entry.find('\n', start + 1);
  const std::string raw = entry.substr(start + 6, end - start - 6);
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      value += raw[i];
      continue;
    }
    const char next = raw[++i];
    value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string argument;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      c = value[++i];
      if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
    } else if (c == '%') {
      if (value[++i] != '%') return std::nullopt;
    } else if (c == '"' || c == '`' || c == '$') {
      return std::nullopt;  // must have been escaped
    }
    argument += c;
  }
  return argument;
}

}  // namespace

// The entry appears under the config folder the environment names, passes
// the desktop-entry validator, gives back the exact program path however it
// is spelt, and disappears when switched off.
TEST(LoginItem, EntryAppearsValidatesAndDisappears) {
  const std::string programs[] = {
      "/usr/bin/veltoftp",
      "/opt/Velto FTP/bin/VeltoFTP",
      "/tmp/odd \"quoted\" $HOME `x` back\\slash 100%/VeltoFTP",
      "/home/zoë/Programme (neu)/a;b&c|d<e>f*g?h#i~j'k/VeltoFTP",
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    ConfigHome home;
    LoginItem item(LoginItem::defaultFile(), program);
    EXPECT_EQ(item.file(), home.autostart() / "com.orvandel.VeltoFTP.desktop");
    EXPECT_FALSE(item.isEnabled());

    item.setEnabled(true);
    ASSERT_TRUE(item.isEnabled());
    const std::string entry = readFile(item.file());
    EXPECT_EQ(execArgumentOf(entry), program) << entry;
    const Command validated = run("desktop-file-validate " + shellQuoted(item.file().string()));
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(validated.output, "");
    // Nothing but the entry is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.autostart()), {}), 1);

    item.setEnabled(true);  // again: the same entry, still one file
    EXPECT_EQ(readFile(item.file()), entry);

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(item.file()));
    item.setEnabled(false);  // already off: nothing to do, no failure
  }
}

// A folder that cannot be written fails the switch with the file error and
// changes nothing, either way round.
TEST(LoginItem, UnwritableFolderChangesNothing) {
  {
    SCOPED_TRACE("autostart is a file");
    ConfigHome home;
    test::writeFile(home.autostart(), "not a folder");
    LoginItem item(LoginItem::defaultFile(), "/usr/bin/veltoftp");
    EXPECT_THROW(item.setEnabled(true), FileError);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(readFile(home.autostart()), "not a folder");
  }
  {
    SCOPED_TRACE("read-only autostart folder");
    ConfigHome home;
    std::filesystem::create_directories(home.autostart());
    LoginItem on(LoginItem::defaultFile(), "/usr/bin/veltoftp");
    ScratchDir other("other-config");
    LoginItem off(other / "autostart/com.orvandel.VeltoFTP.desktop", "/usr/bin/veltoftp");
    off.setEnabled(true);
    test::ReadOnlyFolder readOnly(home.autostart());
    test::ReadOnlyFolder readOnlyOther(other / "autostart");
    if (!readOnly.readOnly() || !readOnlyOther.readOnly())
      GTEST_SKIP() << "neither the immutable flag nor permissions can make a folder read-only here";
    EXPECT_THROW(on.setEnabled(true), FileError);
    EXPECT_FALSE(on.isEnabled());
    EXPECT_TRUE(std::filesystem::is_empty(home.autostart()));
    EXPECT_THROW(off.setEnabled(false), FileError);
    EXPECT_TRUE(off.isEnabled());
  }
}

// A program path that no entry can carry is refused before anything is written.
TEST(LoginItem, PathsNoEntryCanHoldAreRefused) {
  const std::string programs[] = {"/opt/line\nbreak/VeltoFTP", std::string("/opt/\xff\xfe/VeltoFTP"),
                                  "relative/VeltoFTP", ""};
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    ConfigHome home;
    LoginItem item(LoginItem::defaultFile(), program);
    EXPECT_THROW(item.setEnabled(true), VeltoError);
    EXPECT_FALSE(std::filesystem::exists(home.autostart() / "com.orvandel.VeltoFTP.desktop"));
  }
}
