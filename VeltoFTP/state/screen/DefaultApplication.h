#pragma once
#include <filesystem>

namespace velto {

// Opens a local file in the application the desktop associates with it; the
// widgets layer implements it (QDesktopServices, that is xdg-open). Whether
// an application opened it is not reported. Main thread.
class DefaultApplication {
 public:
  virtual ~DefaultApplication() = default;
  virtual void open(const std::filesystem::path& file) = 0;
};

}  // namespace velto
