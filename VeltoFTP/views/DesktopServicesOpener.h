#pragma once
#include "state/screen/DefaultApplication.h"

namespace velto {

// Opens files through QDesktopServices, which on this desktop runs xdg-open.
class DesktopServicesOpener : public DefaultApplication {
 public:
  void open(const std::filesystem::path& file) override;
};

}  // namespace velto
