#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "ReadOnlyFolder.h"
#include "TestSupport.h"
#include "ViewTestSupport.h"
#include "state/stores/LoginItem.h"
#include "state/stores/Preferences.h"
#include "views/common/Styling.h"
#include "views/settings/SettingsView.h"

using namespace velto;
using velto::test::ScratchDir;
using velto::test::screenshot;

namespace {

class SettingsViewTest : public ::testing::Test {
 protected:
  SettingsView& view() {
    if (!view_) {
      view_ = std::make_unique<SettingsView>(preferences_, loginItem_);
      view_->show();
    }
    return *view_;
  }
  template <typename T>
  T* child(const char* name) {
    T* found = view().findChild<T*>(name);
    // A missing part fails the test here rather than crashing it at the caller.
    if (!found) throw std::runtime_error(std::string("no child named ") + name);
    return found;
  }
  QString parallelLabel() { return child<QLabel>("parallelLabel")->text(); }
  void click(QAbstractButton* button) {
    if (auto* box = qobject_cast<QCheckBox*>(button))
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    else
      QTest::mouseClick(button, Qt::LeftButton);
  }

  ScratchDir folder_{"settings"};
  Preferences preferences_{folder_ / "preferences.json"};
  LoginItem loginItem_{folder_ / "config/autostart/com.orvandel.VeltoFTP.desktop", "/opt/Velto FTP/VeltoFTP"};
  std::unique_ptr<SettingsView> view_;
};

}  // namespace

// A first start: General at 460 by 400 with its switches off and four
// parallel transfers; the other panes at 460 by 320 under their own titles,
// List chosen and alternating rows on, and no updater.
TEST_F(SettingsViewTest, FirstStart) {
  EXPECT_EQ(view().pane(), SettingsView::Pane::general);
  EXPECT_EQ(view().size(), QSize(460, 400));
  EXPECT_EQ(view().windowTitle(), "General");
  EXPECT_EQ(parallelLabel(), "Parallel transfers: 4");
  for (const char* key : {PreferenceKey::openLastConnectionOnLaunch, PreferenceKey::runInBackground,
                          PreferenceKey::showMenuBarIcon, "openAtLogin"})
    EXPECT_FALSE(child<QCheckBox>(key)->isChecked()) << key;
  EXPECT_FALSE(view().loginError());
  screenshot(&view(), "settings-general");

  struct PaneCase {
    SettingsView::Pane pane;
    const char* title;
  };
  for (const PaneCase& c :
       {PaneCase{SettingsView::Pane::fileViewer, "File Viewer"}, PaneCase{SettingsView::Pane::appearance, "Appearance"},
        PaneCase{SettingsView::Pane::updates, "Updates"}, PaneCase{SettingsView::Pane::general, "General"}}) {
    SCOPED_TRACE(c.title);
    click(view().paneButton(c.pane));
    EXPECT_EQ(view().pane(), c.pane);
    EXPECT_EQ(view().windowTitle(), c.title);
    EXPECT_EQ(view().size(), QSize(460, c.pane == SettingsView::Pane::general ? 400 : 320));
    for (SettingsView::Pane other : SettingsView::panes)
      EXPECT_EQ(view().paneButton(other)->isChecked(), other == c.pane);
    screenshot(&view(), std::string("settings-") + c.title);
  }
  for (const char* key : {PreferenceKey::showHiddenFiles, PreferenceKey::doubleClickOpensExternal,
                          PreferenceKey::returnKeyRenames, PreferenceKey::synchronizedNavigation})
    EXPECT_FALSE(child<QCheckBox>(key)->isChecked()) << key;
  EXPECT_TRUE(child<QPushButton>("styleList")->isChecked());
  EXPECT_FALSE(child<QPushButton>("styleIcons")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(PreferenceKey::alternatingRows)->isChecked());
  EXPECT_FALSE(child<QPushButton>("checkForUpdates")->isEnabled());
  EXPECT_EQ(child<QLabel>("updatesNote")->text(), "Updates aren't set up yet.");
}

// Without an updater the automatic checks can't be switched: the switch shows the stored choice, disabled, and a
// click keeps it; with an updater it switches the wrapper's flag.
TEST_F(SettingsViewTest, AutomaticChecksOnlyWithAnUpdater) {
  struct Control : UpdatesControl {
    bool has = false, automatic = true;
    bool hasController() const override { return has; }
    void checkForUpdates() override {}
    bool automaticChecks() const override { return automatic; }
    void setAutomaticChecks(bool on) override { automatic = on; }
  };
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored on" : "stored off");
    preferences_.setBool(PreferenceKey::automaticUpdateChecks, stored);
    view_.reset();
    click(view().paneButton(SettingsView::Pane::updates));
    auto* automatic = child<QCheckBox>("automaticChecks");
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_EQ(automatic->isChecked(), stored);
    click(automatic);
    EXPECT_EQ(automatic->isChecked(), stored);
    EXPECT_EQ(preferences_.automaticUpdateChecks(), stored);
  }
  view_.reset();
  Control control;
  control.has = true;
  SettingsView withUpdater(preferences_, loginItem_, &control);
  withUpdater.show();
  QTest::mouseClick(withUpdater.paneButton(SettingsView::Pane::updates), Qt::LeftButton);
  auto* automatic = withUpdater.findChild<QCheckBox*>("automaticChecks");
  ASSERT_NE(automatic, nullptr);
  EXPECT_TRUE(automatic->isEnabled());
  EXPECT_TRUE(automatic->isChecked());
  click(automatic);
  EXPECT_FALSE(control.automatic);
}

// The stepper moves within 2 to 8; a value stored outside that range by other
// means shows as stored and steps back into the range.
TEST_F(SettingsViewTest, ParallelTransfersStepper) {
  struct Case {
    std::optional<int64_t> stored;
    const char* button;
    QString before;
    int64_t after;
  };
  const Case cases[] = {
      {std::nullopt, "parallelUp", "Parallel transfers: 4", 5},
      {std::nullopt, "parallelDown", "Parallel transfers: 4", 3},
      {8, "parallelUp", "Parallel transfers: 8", 8},
      {2, "parallelDown", "Parallel transfers: 2", 2},
      {20, "parallelDown", "Parallel transfers: 20", 8},
      {20, "parallelUp", "Parallel transfers: 20", 20},
      {1, "parallelUp", "Parallel transfers: 1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " from " + c.before.toStdString());
    ScratchDir folder("prefs");
    Preferences preferences(folder / "preferences.json");
    if (c.stored) preferences.setInteger(PreferenceKey::parallelTransfers, *c.stored);
    SettingsView view(preferences, loginItem_);
    view.show();
    auto* label = view.findChild<QLabel*>("parallelLabel");
    auto* button = view.findChild<QToolButton*>(c.button);
    ASSERT_TRUE(label && button);
    EXPECT_EQ(label->text(), c.before);
    if (c.stored == 20) screenshot(&view, "settings-parallel-20");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(preferences.storedParallelTransfers(), c.after);
    EXPECT_EQ(label->text(), "Parallel transfers: " + QString::number(c.after));
  }
}

// A switch stores its preference at once and follows a change made elsewhere.
TEST_F(SettingsViewTest, SwitchesFollowThePreferences) {
  auto* hidden = child<QCheckBox>(PreferenceKey::showHiddenFiles);
  click(view().paneButton(SettingsView::Pane::fileViewer));
  click(hidden);
  EXPECT_TRUE(preferences_.showHiddenFiles());
  preferences_.setBool(PreferenceKey::showHiddenFiles, false);  // the View menu's toggle
  EXPECT_FALSE(hidden->isChecked());

  click(view().paneButton(SettingsView::Pane::appearance));
  click(child<QPushButton>("styleIcons"));
  EXPECT_EQ(preferences_.fileViewerStyle(), FileViewStyle::icons);
  preferences_.setFileViewerStyle(FileViewStyle::list);
  EXPECT_TRUE(child<QPushButton>("styleList")->isChecked());
  click(child<QCheckBox>(PreferenceKey::alternatingRows));
  EXPECT_FALSE(preferences_.alternatingRows());
}

// Where no tray host runs (as offscreen) the menu-bar icon switch says the
// icon can't be shown, still stores its preference, and the note goes once a
// host appears; the General pane still fits its 400 points with the note.
TEST_F(SettingsViewTest, MenuBarIconWithoutATrayHost) {
  auto* note = child<QLabel>("noTray");
  auto* lowest = child<QToolButton>("parallelDown");
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "No system tray is running, so the icon can't be shown.");
  EXPECT_LE(lowest->mapTo(&view(), QPoint(0, lowest->height())).y(), view().height());
  screenshot(&view(), "settings-no-tray");
  click(child<QCheckBox>(PreferenceKey::showMenuBarIcon));
  EXPECT_TRUE(preferences_.showMenuBarIcon());
  view().setTrayAvailable(true);
  EXPECT_FALSE(note->isVisible());
  view().setTrayAvailable(false);
  EXPECT_TRUE(note->isVisible());
}

// "Open at login" writes and removes the autostart entry; a folder that cannot
// be written shows the failure in red under the switch, which stays off, and a
// later success removes the text.
TEST_F(SettingsViewTest, OpenAtLogin) {
  auto* toggle = child<QCheckBox>("openAtLogin");
  click(toggle);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(std::filesystem::is_regular_file(loginItem_.file()));
  EXPECT_FALSE(view().loginError());
  click(toggle);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(std::filesystem::exists(loginItem_.file()));

  // The autostart "folder" is a file: nothing can be written under it.
  const std::filesystem::path autostart = loginItem_.file().parent_path();
  std::filesystem::remove_all(autostart);
  test::writeFile(autostart, "in the way");
  click(toggle);
  EXPECT_FALSE(toggle->isChecked());
  ASSERT_TRUE(view().loginError());
  EXPECT_FALSE(view().loginError()->isEmpty());
  auto* error = child<QLabel>("loginError");
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->palette().color(QPalette::WindowText), styling::failureColor());
  EXPECT_EQ(test::readFile(autostart), "in the way");
  screenshot(&view(), "settings-login-error");

  std::filesystem::remove(autostart);
  click(toggle);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(view().loginError());
  EXPECT_FALSE(error->isVisible());

  // Opened again, the window reads the entry that is there.
  view_.reset();
  EXPECT_TRUE(child<QCheckBox>("openAtLogin")->isChecked());
}

// A read-only autostart folder: switching on or off fails with the red text,
// and the switch shows what is on disk.
TEST_F(SettingsViewTest, OpenAtLoginReadOnlyFolder) {
  const std::filesystem::path autostart = loginItem_.file().parent_path();
  std::filesystem::create_directories(autostart);
  auto* toggle = child<QCheckBox>("openAtLogin");
  auto* error = child<QLabel>("loginError");
  {
    test::ReadOnlyFolder readOnly(autostart);
    if (!readOnly.readOnly())
      GTEST_SKIP() << "neither the immutable flag nor permissions can make a folder read-only here";
    click(toggle);
    EXPECT_FALSE(toggle->isChecked());
    ASSERT_TRUE(view().loginError());
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(std::filesystem::is_empty(autostart));
  }
  click(toggle);
  ASSERT_TRUE(toggle->isChecked());
  EXPECT_FALSE(error->isVisible());
  {
    test::ReadOnlyFolder readOnly(autostart);
    click(toggle);
    EXPECT_TRUE(toggle->isChecked());
    ASSERT_TRUE(view().loginError());
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(std::filesystem::exists(loginItem_.file()));
  }
}
