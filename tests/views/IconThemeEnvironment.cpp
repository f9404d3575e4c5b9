#include <gtest/gtest.h>

#include <QIcon>

namespace {

// The views' tests draw the icons the application draws.
class IconTheme : public ::testing::Environment {
 public:
  void SetUp() override {
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << "/usr/share/icons");
    QIcon::setThemeName("Adwaita");
  }
};

const auto* iconTheme = ::testing::AddGlobalTestEnvironment(new IconTheme);

}  // namespace
