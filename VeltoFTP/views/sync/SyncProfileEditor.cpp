#include "views/sync/SyncProfileEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

#include "state/app/SyncManager.h"
#include "state/stores/Preferences.h"
#include "views/FolderChooser.h"
#include "views/common/ElidedLabel.h"
#include "views/common/Styling.h"

namespace velto {

namespace {

const char* const scheduleLabels[] = {"Only when I click Sync Now", "Every 15 minutes", "Every hour", "Every 6 hours",
                                      "Every day"};

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SyncProfileEditor::SyncProfileEditor(SyncManager& manager, Preferences& preferences, FolderChooser& chooser,
                                     SyncProfile profile, bool isNew, QWidget* parent)
    : QWidget(parent),
      manager_(manager),
      preferences_(preferences),
      chooser_(chooser),
      profile_(std::move(profile)),
      isNew_(isNew) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildForm());

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(14, 14, 14, 14);
  auto* never = styling::plainLabel("Syncs never delete files.");
  styling::useCaptionFont(never);
  styling::setTextColor(never, styling::secondaryColor(palette()));
  bar->addWidget(never);
  bar->addStretch(1);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("cancel");
  cancel_->setAutoDefault(false);
  confirm_ = new QPushButton(isNew_ ? "Create" : "Save");
  confirm_->setObjectName("confirm");
  confirm_->setDefault(true);
  bar->addWidget(cancel_);
  bar->addWidget(confirm_);
  layout->addLayout(bar);

  connect(cancel_, &QPushButton::clicked, this, &SyncProfileEditor::dismissed);
  connect(confirm_, &QPushButton::clicked, this, &SyncProfileEditor::save);
  connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
    if (key == PreferenceKey::runInBackground) refresh();
  });
  refresh();
}

QWidget* SyncProfileEditor::buildForm() {
  auto* group = new QFrame;
  group->setObjectName("form");
  // The sheet's card is the frame: a box of its own would leave the buttons outside it.
  group->setFrameShape(QFrame::NoFrame);
  auto* outer = new QVBoxLayout(group);
  outer->setContentsMargins(16, 16, 16, 8);
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignLeft);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  outer->addLayout(form);

  name_ = new QLineEdit(fromUtf8(profile_.name));
  name_->setObjectName("name");
  name_->setPlaceholderText("Optional");
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { profile_.name = text.toStdString(); });
  form->addRow("Name", name_);

  connection_ = new QComboBox;
  connection_->setObjectName("connection");
  for (const ConnectionProfile& c : manager_.library().profiles())
    connection_->addItem(fromUtf8(c.displayName()), QString::fromStdString(c.id.text()));
  // A connection no longer in the library shows no choice and keeps its id until one is picked.
  connection_->setCurrentIndex(connection_->findData(QString::fromStdString(profile_.connectionID.text())));
  connect(connection_, &QComboBox::activated, this, [this](int index) {
    if (auto id = Uuid::parse(connection_->itemData(index).toString().toStdString())) profile_.connectionID = *id;
  });
  form->addRow("Connection", connection_);

  auto* local = new QWidget;
  auto* localRow = new QHBoxLayout(local);
  localRow->setContentsMargins(0, 0, 0, 0);
  localFolder_ = new ElidedLabel(Qt::ElideLeft);
  localFolder_->setObjectName("localFolder");
  choose_ = new QPushButton("Choose…");
  choose_->setObjectName("choose");
  choose_->setAutoDefault(false);
  localRow->addWidget(localFolder_, 1);
  localRow->addWidget(choose_);
  connect(choose_, &QPushButton::clicked, this, &SyncProfileEditor::chooseLocalFolder);
  form->addRow("Local folder", local);

  remoteFolder_ = new QLineEdit(fromUtf8(profile_.remoteFolder));
  remoteFolder_->setObjectName("remoteFolder");
  remoteFolder_->setPlaceholderText("/path/on/server");
  connect(remoteFolder_, &QLineEdit::textEdited, this, [this](const QString& text) {
    profile_.remoteFolder = text.toStdString();
    refresh();
  });
  form->addRow("Server folder", remoteFolder_);

  direction_ = new QComboBox;
  direction_->setObjectName("direction");
  for (SyncDirection d : allSyncDirections) direction_->addItem(fromUtf8(title(d)), static_cast<int>(d));
  direction_->setCurrentIndex(direction_->findData(static_cast<int>(profile_.direction)));
  connect(direction_, &QComboBox::activated, this, [this](int index) {
    profile_.direction = static_cast<SyncDirection>(direction_->itemData(index).toInt());
    refresh();
  });
  form->addRow("Direction", direction_);

  schedule_ = new QComboBox;
  schedule_->setObjectName("schedule");
  for (size_t i = 0; i < std::size(scheduleMinutes); ++i)
    schedule_->addItem(scheduleLabels[i], QVariant::fromValue<qlonglong>(scheduleMinutes[i]));
  // A stored interval that is none of the options shows no choice and stays until one is picked.
  schedule_->setCurrentIndex(schedule_->findData(QVariant::fromValue<qlonglong>(profile_.intervalMinutes)));
  connect(schedule_, &QComboBox::activated, this, [this](int index) {
    profile_.intervalMinutes = schedule_->itemData(index).toLongLong();
    refresh();
  });
  form->addRow("Schedule", schedule_);

  watches_ = new QCheckBox("Also sync when the local folder changes");
  watches_->setObjectName("watches");
  watches_->setChecked(profile_.watchesLocalFolder);
  connect(watches_, &QCheckBox::toggled, this, [this](bool on) {
    profile_.watchesLocalFolder = on;
    refresh();
  });
  form->addRow(watches_);

  note_ = styling::plainLabel(
      "Automatic syncs stop when the window closes. Turn on Run in Background in Settings to keep them going.");
  note_->setObjectName("backgroundNote");
  note_->setWordWrap(true);
  styling::useCaptionFont(note_);
  styling::setTextColor(note_, styling::secondaryColor(palette()));
  form->addRow(note_);

  ignore_ = new QPlainTextEdit(fromUtf8(profile_.ignoreRules));
  ignore_->setObjectName("ignoreRules");
  ignore_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ignore_->setFixedHeight(70);
  ignore_->setTabChangesFocus(true);
  connect(ignore_, &QPlainTextEdit::textChanged, this,
          [this] { profile_.ignoreRules = ignore_->toPlainText().toStdString(); });
  form->addRow("Ignore", ignore_);
  return group;
}

bool SyncProfileEditor::showsBackgroundNote() const {
  return profile_.runsAutomatically() && !preferences_.runInBackground();
}

void SyncProfileEditor::refresh() {
  localFolder_->setText(profile_.localFolder.empty() ? QStringLiteral("None") : fromUtf8(profile_.localFolder));
  // Greyed out while only downloading, but the value stays until saved.
  watches_->setEnabled(profile_.direction != SyncDirection::download);
  note_->setVisible(showsBackgroundNote());
  confirm_->setEnabled(canSave());
}

void SyncProfileEditor::chooseLocalFolder() {
  std::optional<std::string> folder = chooser_.chooseFolder(window(), profile_.localFolder);
  if (!folder) return;
  profile_.localFolder = std::move(*folder);
  refresh();
}

void SyncProfileEditor::save() {
  if (!canSave()) return;
  if (profile_.direction == SyncDirection::download) profile_.watchesLocalFolder = false;
  manager_.save(profile_);
  emit dismissed();
}

void SyncProfileEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    emit dismissed();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    save();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace velto
