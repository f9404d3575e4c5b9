#include "views/settings/SettingsView.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "model/Errors.h"
#include "state/stores/LoginItem.h"
#include "state/stores/Preferences.h"
#include "views/common/FocusRing.h"
#include "views/common/Styling.h"
#include "views/common/Symbols.h"

namespace velto {

namespace {

Symbol symbolOf(SettingsView::Pane pane) {
  switch (pane) {
    case SettingsView::Pane::general:
      return Symbol::gear;
    case SettingsView::Pane::fileViewer:
      return Symbol::splitPanes;
    case SettingsView::Pane::appearance:
      return Symbol::paintbrush;
    case SettingsView::Pane::updates:
      break;
  }
  return Symbol::circlingArrows;
}

// A pane button: the pane's symbol over its title in a 76 by 50 rectangle
// that takes clicks everywhere; the chosen pane's is drawn in the primary
// colour on a faint rounded background, the others in the secondary colour.
class PaneButton : public QAbstractButton {
 public:
  PaneButton(SettingsView::Pane pane, QWidget* parent = nullptr) : QAbstractButton(parent), pane_(pane) {
    setText(SettingsView::title(pane));
    setCheckable(true);
    setFixedSize(76, 50);
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    if (isChecked()) {
      QColor fill = primary;
      fill.setAlphaF(0.12);
      QPainterPath box;
      box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
      p.fillPath(box, fill);
    }
    if (focus_ring::shows(this)) focus_ring::draw(p, this, QRectF(rect()), 9);
    const QColor ink = isChecked() ? primary : styling::secondaryColor(palette());
    p.drawPixmap(QPointF((width() - 22) / 2.0, 6), symbolPixmap(symbolOf(pane_), 22, ink));
    p.setFont(styling::captionFont(font()));
    p.setPen(ink);
    p.drawText(QRect(0, 31, width(), height() - 31), Qt::AlignHCenter | Qt::AlignTop, text());
  }

 private:
  SettingsView::Pane pane_;
};

// The grouped form of a pane: rows in a framed box.
struct Form {
  QWidget* page = new QWidget;
  QFrame* group = new QFrame;
  QVBoxLayout* rows = new QVBoxLayout;

  Form() {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(20, 14, 20, 14);
    group->setFrameShape(QFrame::StyledPanel);
    group->setLayout(rows);
    rows->setContentsMargins(14, 10, 14, 10);
    rows->setSpacing(10);
    outer->addWidget(group);
    outer->addStretch(1);
  }
  void add(QWidget* row) { rows->addWidget(row); }
  void add(QLayout* row) { rows->addLayout(row); }
};

}  // namespace

QString SettingsView::title(Pane pane) {
  switch (pane) {
    case Pane::general:
      return QStringLiteral("General");
    case Pane::fileViewer:
      return QStringLiteral("File Viewer");
    case Pane::appearance:
      return QStringLiteral("Appearance");
    case Pane::updates:
      break;
  }
  return QStringLiteral("Updates");
}

SettingsView::SettingsView(Preferences& preferences, LoginItem& loginItem, UpdatesControl* updates, QWidget* parent)
    : QWidget(parent), preferences_(preferences), loginItem_(loginItem), updates_(updates) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* switcher = new QHBoxLayout;
  switcher->setContentsMargins(0, 10, 0, 0);
  switcher->setSpacing(4);
  switcher->addStretch(1);
  auto* group = new QButtonGroup(this);
  for (Pane pane : panes) {
    auto* button = new PaneButton(pane);
    button->setObjectName(title(pane));
    paneButtons_[static_cast<size_t>(pane)] = button;
    group->addButton(button);
    switcher->addWidget(button, 0, Qt::AlignVCenter);
    connect(button, &QAbstractButton::clicked, this, [this, pane] { setPane(pane); });
  }
  switcher->addStretch(1);
  layout->addLayout(switcher);

  stack_ = new QStackedWidget;
  stack_->addWidget(generalPane());
  stack_->addWidget(fileViewerPane());
  stack_->addWidget(appearancePane());
  stack_->addWidget(updatesPane());
  layout->addWidget(stack_, 1);

  // The login item is read once here and again after every flip.
  openAtLogin_->setChecked(loginItem_.isEnabled());
  setPane(Pane::general);
}

void SettingsView::setPane(Pane pane) {
  pane_ = pane;
  paneButtons_[static_cast<size_t>(pane)]->setChecked(true);
  stack_->setCurrentIndex(static_cast<int>(pane));
  setFixedSize(460, contentHeight(pane));
  setWindowTitle(title(pane));
  emit paneChanged(pane);
}

QCheckBox* SettingsView::boundSwitch(const char* key, const QString& text, bool fallback) {
  auto* box = new QCheckBox(text);
  box->setObjectName(key);
  box->setChecked(preferences_.boolValue(key, fallback));
  connect(box, &QCheckBox::clicked, this, [this, key](bool on) { preferences_.setBool(key, on); });
  // Follows changes made elsewhere (the View menu, the tray) at once.
  connect(&preferences_, &Preferences::changed, box, [this, box, key, fallback](const QString& changed) {
    if (changed != key) return;
    QSignalBlocker quiet(box);
    box->setChecked(preferences_.boolValue(key, fallback));
  });
  return box;
}

QWidget* SettingsView::generalPane() {
  Form form;
  form.add(boundSwitch(PreferenceKey::openLastConnectionOnLaunch, "Open last connection when the app opens", false));

  openAtLogin_ = new QCheckBox("Open at login");
  openAtLogin_->setObjectName("openAtLogin");
  connect(openAtLogin_, &QCheckBox::clicked, this, &SettingsView::setOpensAtLogin);
  form.add(openAtLogin_);
  loginError_ = styling::plainLabel();
  loginError_->setObjectName("loginError");
  loginError_->setWordWrap(true);
  styling::useCaptionFont(loginError_);
  styling::setTextColor(loginError_, styling::failureColor());
  loginError_->hide();
  form.add(loginError_);

  auto* background = new QVBoxLayout;
  background->setSpacing(1);
  background->addWidget(boundSwitch(PreferenceKey::runInBackground, "Run in background", false));
  auto* description = styling::plainLabel("Keeps transfers and automatic syncs going after the window closes.");
  description->setWordWrap(true);
  description->setIndent(22);
  styling::useCaptionFont(description);
  styling::setTextColor(description, styling::secondaryColor(palette()));
  background->addWidget(description);
  form.add(background);

  auto* menuBarIcon = new QVBoxLayout;
  menuBarIcon->setSpacing(1);
  menuBarIcon->addWidget(boundSwitch(PreferenceKey::showMenuBarIcon, "Show menu bar icon", false));
  // Without a tray host the icon would be shown to nobody: the switch says so.
  noTray_ = styling::plainLabel("No system tray is running, so the icon can't be shown.");
  noTray_->setObjectName("noTray");
  noTray_->setWordWrap(true);
  noTray_->setIndent(22);
  styling::useCaptionFont(noTray_);
  styling::setTextColor(noTray_, styling::secondaryColor(palette()));
  menuBarIcon->addWidget(noTray_);
  form.add(menuBarIcon);
  setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());

  auto* stepper = new QHBoxLayout;
  parallelLabel_ = styling::plainLabel();
  parallelLabel_->setObjectName("parallelLabel");
  parallelDown_ = new QToolButton;
  parallelDown_->setObjectName("parallelDown");
  parallelDown_->setText("−");
  parallelDown_->setToolTip("Fewer parallel transfers");
  parallelUp_ = new QToolButton;
  parallelUp_->setObjectName("parallelUp");
  parallelUp_->setText("+");
  parallelUp_->setToolTip("More parallel transfers");
  stepper->addWidget(parallelLabel_);
  stepper->addStretch(1);
  stepper->addWidget(parallelDown_);
  stepper->addWidget(parallelUp_);
  form.add(stepper);
  // One step within 2 to 8; a stored value outside the range steps back into it.
  auto step = [this](int by) {
    const int64_t stored = preferences_.storedParallelTransfers();
    preferences_.setInteger(PreferenceKey::parallelTransfers, std::clamp<int64_t>(stored + by, 2, 8));
  };
  connect(parallelDown_, &QToolButton::clicked, this, [step] { step(-1); });
  connect(parallelUp_, &QToolButton::clicked, this, [step] { step(+1); });
  connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
    if (key == PreferenceKey::parallelTransfers) showParallel();
  });
  showParallel();
  return form.page;
}

void SettingsView::setTrayAvailable(bool available) { noTray_->setVisible(!available); }

void SettingsView::showParallel() {
  const int64_t stored = preferences_.storedParallelTransfers();
  parallelLabel_->setText(QStringLiteral("Parallel transfers: ") + QString::number(stored));
  parallelDown_->setEnabled(stored > 2);
  parallelUp_->setEnabled(stored < 8);
}

QWidget* SettingsView::fileViewerPane() {
  Form form;
  form.add(boundSwitch(PreferenceKey::showHiddenFiles, "Show Hidden Files", false));
  form.add(boundSwitch(PreferenceKey::doubleClickOpensExternal, "Double Click opens external file editor", false));
  form.add(boundSwitch(PreferenceKey::returnKeyRenames, "Return key selects folder or file to rename", false));
  form.add(boundSwitch(PreferenceKey::synchronizedNavigation, "Synchronized navigation", false));
  return form.page;
}

QWidget* SettingsView::appearancePane() {
  Form form;
  auto* row = new QHBoxLayout;
  row->addWidget(styling::plainLabel("File Viewer Style"));
  row->addStretch(1);
  auto* list = new QPushButton("List");
  list->setObjectName("styleList");
  auto* icons = new QPushButton("Icons");
  icons->setObjectName("styleIcons");
  auto* segments = new QButtonGroup(this);
  for (QPushButton* segment : {list, icons}) {
    segment->setCheckable(true);
    segment->setAutoDefault(false);
    segments->addButton(segment);
    row->addWidget(segment);
  }
  row->setSpacing(0);
  auto showStyle = [this, list, icons] {
    (preferences_.fileViewerStyle() == FileViewStyle::icons ? icons : list)->setChecked(true);
  };
  showStyle();
  connect(list, &QPushButton::clicked, this, [this] { preferences_.setFileViewerStyle(FileViewStyle::list); });
  connect(icons, &QPushButton::clicked, this, [this] { preferences_.setFileViewerStyle(FileViewStyle::icons); });
  connect(&preferences_, &Preferences::changed, this, [showStyle](const QString& key) {
    if (key == PreferenceKey::fileViewerStyle) showStyle();
  });
  form.add(row);
  form.add(boundSwitch(PreferenceKey::alternatingRows, "Use alternating row background", true));
  return form.page;
}

QWidget* SettingsView::updatesPane() {
  Form form;
  const bool hasUpdater = updates_ && updates_->hasController();
  auto* row = new QHBoxLayout;
  auto* labels = new QVBoxLayout;
  labels->setSpacing(1);
  labels->addWidget(styling::plainLabel("Check for Updates"));
  if (!hasUpdater) {
    auto* note = styling::plainLabel("Updates aren't set up yet.");
    note->setObjectName("updatesNote");
    styling::useCaptionFont(note);
    styling::setTextColor(note, styling::secondaryColor(palette()));
    labels->addWidget(note);
  }
  row->addLayout(labels);
  row->addStretch(1);
  auto* check = new QPushButton("Check for Updates");
  check->setObjectName("checkForUpdates");
  check->setAutoDefault(false);
  check->setEnabled(hasUpdater);
  connect(check, &QPushButton::clicked, this, [this] {
    if (updates_ && updates_->hasController()) updates_->checkForUpdates();
  });
  row->addWidget(check);
  form.add(row);

  auto* automatic = new QCheckBox("Auto-check for updates");
  automatic->setObjectName("automaticChecks");
  automatic->setChecked(updates_ ? updates_->automaticChecks() : preferences_.automaticUpdateChecks());
  // Without an updater there is nothing to check automatically; the stored choice waits for a build with one.
  automatic->setEnabled(hasUpdater);
  connect(automatic, &QCheckBox::clicked, this, [this](bool on) {
    if (updates_)
      updates_->setAutomaticChecks(on);
    else
      preferences_.setBool(PreferenceKey::automaticUpdateChecks, on);
  });
  form.add(automatic);
  return form.page;
}

void SettingsView::setOpensAtLogin(bool on) {
  try {
    loginItem_.setEnabled(on);
    loginError_->clear();
    loginError_->hide();
  } catch (const std::exception& error) {
    loginError_->setText(QString::fromStdString(describeError(error)));
    loginError_->show();
  }
  QSignalBlocker quiet(openAtLogin_);
  openAtLogin_->setChecked(loginItem_.isEnabled());
}

std::optional<QString> SettingsView::loginError() const {
  if (loginError_->isHidden()) return std::nullopt;
  return loginError_->text();
}

}  // namespace velto
