#include <gtest/gtest.h>

#include "views/Icons.h"

namespace {

// The views' tests draw the icons the application draws.
class IconTheme : public ::testing::Environment {
 public:
  void SetUp() override { velto::icons::install(); }
};

const auto* iconTheme = ::testing::AddGlobalTestEnvironment(new IconTheme);

}  // namespace
