/*
 * Keeps the main window's widgets in step with the AppModel. User input goes to the model first;
 * the model's change signals then lead to the four show methods, which compare the model with what
 * is on screen and create, update or remove widgets. The constructor calls all four once to draw
 * the starting state. The screen, overlay, sheet and alert are held in QPointers, which turn null
 * when the widget is deleted, so null means that nothing is shown.
 */
#include "views/RootView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "views/Icons.h"
#include "views/MessageBoxPresenter.h"
#include "views/common/Sheet.h"
#include "views/common/Styling.h"

namespace velto {

namespace {

// The order here is the order of the sidebar's rows, and both directions rely on it: rowOf() turns
// a section into its index, and the selection handler indexes this array with the row. Sync is row
// 2 either way. The loop bound in rowOf() has to match the length.
constexpr SidebarSection sections[] = {SidebarSection::files, SidebarSection::connections, SidebarSection::sync};
constexpr int sidebarMinimumWidth = 170;
constexpr int sidebarIdealWidth = 190;
constexpr int sidebarMaximumWidth = 240;

int rowOf(SidebarSection section) {
  for (int row = 0; row < 3; ++row)
    if (sections[row] == section) return row;
  return 0;
}

// Plain text format keeps Qt from interpreting markup in the text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// Stands in for a screen that a later version brings.
QWidget* placeholder(const QString& text) {
  auto* widget = new QWidget;
  widget->setObjectName("placeholder");
  auto* layout = new QVBoxLayout(widget);
  auto* label = plainLabel(text, widget);
  label->setEnabled(false);  // drawn dimmed
  layout->addWidget(label);
  return widget;
}

// The first-run welcome until the onboarding screen exists: its title and a
// way out, so that a first start is not a dead end.
QWidget* onboardingPlaceholder(AppModel& model) {
  auto* widget = new QWidget;
  widget->setObjectName("placeholder");
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(12, 14, 28));
  palette.setColor(QPalette::WindowText, Qt::white);
  widget->setPalette(palette);
  auto* layout = new QVBoxLayout(widget);
  layout->addStretch();
  auto* title = plainLabel("Welcome to VeltoFTP", widget);
  title->setFont(styling::scaledFont(title->font(), 2.6, QFont::Light));
  layout->addWidget(title);
  auto* close = new QPushButton("Close", widget);
  QObject::connect(close, &QPushButton::clicked, &model, [&model] { model.skipOnboarding(); });
  layout->addSpacing(24);
  layout->addWidget(close, 0, Qt::AlignHCenter);
  layout->addStretch();
  return widget;
}

}  // namespace

RootView::RootView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  layout->addWidget(splitter_);

  // The list sits inset in a pane of its own colour, so that its rows do not touch the window's edge.
  auto* sidebarPane = new QWidget(splitter_);
  sidebarPane->setBackgroundRole(QPalette::Base);
  sidebarPane->setAutoFillBackground(true);
  sidebarPane->setMinimumWidth(sidebarMinimumWidth);
  sidebarPane->setMaximumWidth(sidebarMaximumWidth);
  auto* sidebarLayout = new QVBoxLayout(sidebarPane);
  sidebarLayout->setContentsMargins(6, 6, 6, 6);
  sidebar_ = new QListWidget(sidebarPane);
  sidebarLayout->addWidget(sidebar_);
  sidebar_->setObjectName("sidebar");
  sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
  sidebar_->setIconSize(QSize(18, 18));
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setSpacing(1);
  for (SidebarSection section : sections) {
    auto* item = new QListWidgetItem(icons::symbol(symbolName(section)), title(section), sidebar_);
    item->setSizeHint(QSize(0, 30));
  }
  auto* detail = new QWidget(splitter_);
  detail_ = new QStackedLayout(detail);
  splitter_->addWidget(sidebarPane);
  splitter_->addWidget(detail);
  // Index 1 is the detail pane: it takes the extra width when the window grows, while the sidebar
  // stays near its ideal width.
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({sidebarIdealWidth, 1000});

  // The sidebar always has one row selected: a click that would clear it
  // selects the model's section again.
  connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
    auto selected = sidebar_->selectedItems();
    if (selected.isEmpty()) {
      showSection();
      return;
    }
    // The screen is not switched here; that happens when the model answers with sectionChanged.
    model_.setSection(sections[sidebar_->row(selected.front())]);
  });
  connect(&model_, &AppModel::sectionChanged, this, &RootView::showSection);
  connect(&model_, &AppModel::onboardingChanged, this, &RootView::showOnboarding);
  connect(&model_, &AppModel::wizardChanged, this, &RootView::showWizard);
  connect(&model_, &AppModel::alertMessageChanged, this, &RootView::showAlert);

  showSection();
  showOnboarding();
  showWizard();
  showAlert();
}

RootView::~RootView() {
  // The sidebar clears its selection as it goes; nothing may answer that now.
  disconnect(sidebar_, nullptr, this, nullptr);
  // The sheet and the alert are the window's children; they go with the view.
  delete sheet_;
  delete alert_;
}

QString RootView::title(SidebarSection section) {
  switch (section) {
    case SidebarSection::files:
      return "File Viewer";
    case SidebarSection::connections:
      return "Connections";
    case SidebarSection::sync:
      return "Sync";
  }
  return {};
}

const char* RootView::symbolName(SidebarSection section) {
  switch (section) {
    case SidebarSection::files:
      return "rectangle.split.2x1";
    case SidebarSection::connections:
      return "books.vertical";
    case SidebarSection::sync:
      return "arrow.triangle.2.circlepath";
  }
  return "";
}

// A factory for the section now on screen is used at once, replacing the placeholder or earlier
// screen. Others wait until their section is chosen.
void RootView::setScreen(SidebarSection section, ScreenFactory factory) {
  screens_[section] = std::move(factory);
  if (model_.section() == section) showSection();
}

// Takes effect with the next sheet; one already open keeps its content.
void RootView::setWizardContent(WizardFactory factory) { wizardContent_ = std::move(factory); }

void RootView::setOnboardingContent(OverlayFactory factory) {
  overlayContent_ = std::move(factory);
  // showOnboarding() leaves an existing overlay alone, so the old one must go first for the new
  // factory to be used. Deleting it also clears the QPointer.
  if (overlay_) {
    delete overlay_;
    showOnboarding();
  }
}

void RootView::showSection() {
  SidebarSection section = model_.section();
  {
    // Selecting the row would otherwise emit itemSelectionChanged, and its handler would write the
    // section back to the model.
    QSignalBlocker block(sidebar_);
    sidebar_->setCurrentRow(rowOf(section), QItemSelectionModel::ClearAndSelect);
  }
  // Each screen starts afresh when its section is chosen; only the models keep state.
  if (screen_) {
    detail_->removeWidget(screen_);
    screen_->hide();
    // Deletion waits for the event loop, because the section change may have been started by a
    // handler of this very screen.
    screen_->deleteLater();
  }
  auto factory = screens_.find(section);
  // An empty std::function counts as no factory, since calling it would throw.
  QWidget* screen =
      factory != screens_.end() && factory->second ? factory->second(model_) : placeholder(title(section));
  screen_ = screen;
  // The layout gives the screen its parent, so a factory may return a widget without one.
  detail_->addWidget(screen);
  detail_->setCurrentWidget(screen);
  // The constructor's own call emits this before an outside listener can connect; such a listener
  // reads the first screen from screen().
  emit screenChanged(screen);
}

void RootView::showOnboarding() {
  bool shows = model_.onboarding().has_value();
  if (!shows) {
    delete overlay_;
    return;
  }
  // A change from one stage to another keeps the same overlay.
  if (overlay_) return;
  overlay_ = overlayContent_ ? overlayContent_(model_) : onboardingPlaceholder(model_);
  overlay_->setObjectName("onboarding");
  // The overlay is in no layout, so its geometry is set by hand here and in resizeEvent().
  // setParent() hides a widget, hence the show() below.
  overlay_->setParent(this);
  overlay_->setGeometry(rect());
  overlay_->raise();
  overlay_->show();
}

void RootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (overlay_) overlay_->setGeometry(rect());
}

void RootView::showWizard() {
  const auto& request = model_.wizard();
  if (sheet_ && (!request || request->id != sheetRequest_)) {
    // Cleared by the model, or replaced by a new request: this sheet is done.
    QPointer<QDialog> old = sheet_;
    // Cleared before close(), so that the finished handler sees a sheet that is no longer current
    // and returns. Otherwise it would reset the model's wizard and wipe out the new request.
    sheet_ = nullptr;
    sheetRequest_.reset();
    old->close();
    delete old;
  }
  // A repeated signal for the request already shown ends here, leaving its sheet untouched.
  if (!request || sheet_) return;

  auto* sheet = new Sheet(this);
  sheet->setObjectName("wizardSheet");
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setFixedSize(wizardWidth, wizardHeight);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  // The content may keep `dismiss` longer than the sheet lives; the weak pointer then makes the
  // call do nothing.
  QPointer<QDialog> weak = sheet;
  auto dismiss = [weak] {
    if (weak) weak->reject();
  };
  QWidget* content = nullptr;
  if (wizardContent_) {
    content = wizardContent_(model_, *request, dismiss);
  } else {
    content = placeholder("The connection wizard comes in a later version.");
    auto* close = new QPushButton("Cancel", content);
    QObject::connect(close, &QPushButton::clicked, content, dismiss);
    content->layout()->addWidget(close);
    content->layout()->setAlignment(close, Qt::AlignRight);
  }
  layout->addWidget(content);
  sheet_ = sheet;
  sheetRequest_ = request->id;
  // Closed by the user or the wizard: the request ends with it.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (sheet_ != sheet) return;
    sheet_ = nullptr;
    sheetRequest_.reset();
    sheet->deleteLater();
    model_.setWizard(std::nullopt);
  });
  sheet->open();
}

void RootView::showAlert() {
  const auto& message = model_.alertMessage();
  if (!message) {
    // done() emits finished, and the handler below forgets and deletes the box.
    if (alert_) alert_->done(0);
    return;
  }
  QString text = QString::fromStdString(*message);
  if (alert_) {
    // A newer message replaces the text of the open box instead of stacking a second one. Setting
    // the text can create the informative label anew, so makePlain() has to follow it.
    alert_->setInformativeText(text);
    makePlain(*alert_);
    return;
  }
  auto* box = new QMessageBox(window());
  box->setObjectName("alert");
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setWindowTitle(alertTitle);
  box->setText(alertTitle);
  box->setInformativeText(text);
  makePlain(*box);
  // The only button is both default and escape button, so Enter and Escape alike close the box and
  // clear the message.
  QPushButton* ok = box->addButton("OK", QMessageBox::RejectRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  alert_ = box;
  connect(box, &QMessageBox::finished, this, [this, box] {
    if (alert_ == box) alert_ = nullptr;
    box->deleteLater();
    model_.setAlertMessage(std::nullopt);
  });
  box->open();
}

}  // namespace velto
