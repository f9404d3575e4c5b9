/*
 * Keeps a strip of tab capsules and the content area below it in step with the tab list and
 * selection in AppModel. Clicks, shortcuts and Close change nothing here directly: they call the
 * model, and its tabsChanged and selectedTabChanged signals lead back to the rebuild methods.
 * Capsules remember only a tab's id and look the tab up again when needed. Replaced widgets leave
 * their layout at once but are deleted later, and scrolling to the selected tab is queued until
 * the layout can be settled.
 */
#include "views/workspace/WorkspaceView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "state/app/AppModel.h"
#include "state/session/ConnectionSession.h"
#include "views/Icons.h"
#include "views/browser/FileBrowserView.h"
#include "views/common/Styling.h"
#include "views/workspace/EditorTabs.h"

namespace velto {

namespace {

// Null both without an id and when no tab carries it, so a stale selection is treated like none.
// The result points at the list's own element: use it at once and don't keep it across a change of
// the tabs.
const WorkspaceTab* findTab(const AppModel& model, const std::optional<Uuid>& id) {
  if (!id) return nullptr;
  for (const auto& tab : model.tabs())
    if (tab.id() == *id) return &tab;
  return nullptr;
}

// The orange dot of an editor tab with unsaved text.
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 149, 0));
    painter.drawEllipse(rect());
  }
};

// The scrolling part of the strip: as wide as its tabs while there is room, narrower when there is not, and
// moved sideways by any wheel, since most mice turn only up and down.
class TabStrip : public QScrollArea {
 public:
  explicit TabStrip(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("tabStrip"));
    // Hidden scroll bars still hold the range and position; wheelEvent and ensureWidgetVisible
    // work through them.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Preferred lets the layout squeeze the strip below its size hint, down to the 80 pixels of
    // minimumSizeHint, which is when scrolling begins.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The keyboard changes tabs with Ctrl+Tab and Ctrl+Page Down/Up; arrow keys here would only scroll the
    // selected tab out of view.
    setFocusPolicy(Qt::NoFocus);
  }
  // The full width of the row of tabs, so the strip asks for just the room its tabs need. The
  // fallback serves calls made before setWidget.
  QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
  QSize minimumSizeHint() const override { return {80, sizeHint().height()}; }
  // Needs the row to be set already. The updateGeometry call matters when only the width has
  // changed: the fixed height then stays the same, and the surrounding layout would not ask for
  // the new hint.
  void fitToTabs() {
    setFixedHeight(widget()->sizeHint().height());
    updateGeometry();
  }
  // A wheel turned over a tab moves the strip as well.
  void watchWheel(QWidget* tab) { tab->installEventFilter(this); }

 protected:
  // Serves two kinds of watched object: capsules, registered through watchWheel, and the row
  // itself, which QScrollArea starts to watch in setWidget. An accepted wheel event stops here;
  // one that was not accepted goes on to the capsule as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Wheel && watched != widget()) {
      wheelEvent(static_cast<QWheelEvent*>(event));
      return event->isAccepted();
    }
    // Tabs came, went or changed their titles: the strip's own width follows.
    if (event->type() == QEvent::LayoutRequest && watched == widget()) fitToTabs();
    return QScrollArea::eventFilter(watched, event);
  }
  // A pixel delta, where the device gives one, is used as it is; otherwise a notch of 120 is
  // turned into lines. With a single step of 20 and 3 wheel lines, one notch up gives 120 * 20 * 3
  // / 120 = 60, and the strip moves 60 pixels towards its start. Multiplying before dividing keeps
  // small turns from rounding to zero.
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = horizontalScrollBar();
    const QPoint pixels = event->pixelDelta(), angle = event->angleDelta();
    // The larger axis wins, and a tie counts as vertical.
    const bool sideways = std::abs(angle.x()) > std::abs(angle.y());
    int step = 0;
    if (!pixels.isNull())
      step = sideways ? pixels.x() : pixels.y();
    else
      step = (sideways ? angle.x() : angle.y()) * bar->singleStep() * QApplication::wheelScrollLines() / 120;
    const int before = bar->value();
    bar->setValue(before - step);
    // With tabs out of view the event is accepted even at either end, so the turn doesn't pass to
    // a parent. When everything fits, maximum is 0 and the event is left to others.
    event->setAccepted(bar->value() != before || bar->maximum() > 0);
  }
};

}  // namespace

// Reads the tab only while constructing and keeps its id, so a capsule never depends on where the
// tab sits in the list.
TabCapsule::TabCapsule(AppModel& model, const WorkspaceTab& tab, QWidget* parent)
    : QFrame(parent), model_(model), id_(tab.id()) {
  setObjectName(QStringLiteral("tabCapsule"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(13, 7, 13, 7);
  row->setSpacing(7);
  auto* icon = new QLabel(this);
  title_ = new QLabel(this);
  // Names come from profiles and files; as plain text, any markup in them is shown literally.
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(false);
  dot_ = new Dot(this);
  dot_->hide();
  close_ = new QToolButton(this);
  close_->setText(QStringLiteral("Close"));
  close_->setAccessibleName(QStringLiteral("Close"));
  close_->setIcon(icons::symbol("xmark"));
  close_->setIconSize(QSize(10, 10));
  close_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  close_->setAutoRaise(true);
  // Out of the Tab order, as in a browser's tab strip: a focused Close would scroll the strip away from the
  // selected tab. Tabs close with the mouse or from the tab's own commands.
  close_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(icon);
  row->addWidget(title_);
  row->addWidget(dot_);
  row->addWidget(close_);

  if (auto session = tab.session()) {
    const ConnectionProfile& profile = (*session)->profile();
    icon->setPixmap(icons::symbol(symbolName(profile.protocolType)).pixmap(16, 16));
    title_->setText(QString::fromStdString(profile.displayName()));
  } else if (auto document = tab.document()) {
    icon->setPixmap(icons::symbol("doc.text").pixmap(16, 16));
    std::shared_ptr<EditorDocument> held = *document;
    title_->setText(editor_tabs::title(*held));
    updateDot(editor_tabs::isDirty(*held));
    // The callback is stored with the document's own signal connection, so holding a shared
    // pointer there would keep the document alive as long as the connection exists. With the
    // capsule as context, the connection ends when the capsule is destroyed.
    std::weak_ptr<EditorDocument> weak = held;
    editor_tabs::watch(*held, this, [this, weak] {
      if (auto doc = weak.lock()) {
        title_->setText(editor_tabs::title(*doc));
        updateDot(editor_tabs::isDirty(*doc));
      }
    });
  }
  // Close finds the tab again when clicked: the list may have changed.
  connect(close_, &QToolButton::clicked, this, [this] {
    for (const auto& candidate : model_.tabs())
      if (candidate.id() == id_) {
        // A copy, because closing may remove the element the loop refers to. The return right
        // after it keeps the loop from going on over a changed list.
        WorkspaceTab closing = candidate;
        model_.close(closing);
        return;
      }
  });
}

void TabCapsule::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  // Selection shows only in paintEvent, so a repaint is needed.
  update();
}

// A hidden dot takes no room in the layout, so the capsule's width changes with it and the strip
// refits through its LayoutRequest handling.
void TabCapsule::updateDot(bool dirty) { dot_->setVisible(dirty); }

// Selects on release, and only inside the capsule, so dragging off before letting go leaves the
// selection alone.
void TabCapsule::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) model_.setSelectedTab(id_);
  QFrame::mouseReleaseEvent(event);
}

void TabCapsule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side, so the one-pixel edge is not cut off. In a 100 by 30 capsule the
  // path runs from 0.5 to 99.5 across, its stroke covers 0 to 100, and the end radius is 29 / 2 =
  // 14.5.
  QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  QColor fill = palette().color(QPalette::Button);
  if (selected_) {
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.4f);
    // The accent is only 40% opaque; without the button colour beneath it, the strip's background
    // would show through.
    painter.fillPath(capsule, fill);
    fill = accent;
  }
  painter.fillPath(capsule, fill);
  QColor edge = palette().color(QPalette::Text);
  edge.setAlphaF(0.15f);
  painter.setPen(QPen(edge, 1));
  painter.drawPath(capsule);
}

WorkspaceView::WorkspaceView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(QStringLiteral("VeltoFTP"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  // The tabs scroll; "New Connection" follows the last tab while they fit and keeps to the right end when
  // they do not, so that it is never scrolled out of reach.
  stripBar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(stripBar_);
  bar->setContentsMargins(0, 0, 12, 0);
  bar->setSpacing(0);
  strip_ = new TabStrip(stripBar_);
  auto* row = new QWidget(strip_);
  stripRow_ = new QHBoxLayout(row);
  stripRow_->setContentsMargins(12, 8, 6, 8);
  stripRow_->setSpacing(6);
  newConnection_ = new QToolButton(stripBar_);
  newConnection_->setText(QStringLiteral("New Connection"));
  newConnection_->setAccessibleName(QStringLiteral("New Connection"));
  newConnection_->setToolTip(QStringLiteral("New Connection"));
  newConnection_->setIcon(icons::symbol("plus"));
  newConnection_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // The row gets its layout before it is handed over, as QScrollArea requires. From here on the
  // scroll area owns the row.
  strip_->setWidget(row);
  bar->addWidget(strip_);
  bar->addWidget(newConnection_, 0, Qt::AlignVCenter);
  // Takes the spare width, which keeps the button beside the last tab instead of at the far end.
  bar->addStretch(1);
  layout_->addWidget(stripBar_);
  connect(newConnection_, &QToolButton::clicked, this, &WorkspaceView::askForNewConnection);
  // A narrower window keeps the selected tab in view.
  strip_->installEventFilter(this);

  // The next and the previous tab, wherever the keyboard focus is in the window, as in any tabbed program.
  const std::pair<QList<QKeySequence>, int> steps[] = {
      {{QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1},
      // Shift+Tab may arrive as Backtab.
      {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
        QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
       -1},
  };
  for (const auto& [keys, step] : steps) {
    auto* shortcut = new QShortcut(this);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    // The step is copied under its own name because a structured binding can't be captured
    // directly before C++20.
    connect(shortcut, &QShortcut::activated, this, [this, step = step] { selectNeighbour(step); });
    // Both spellings of Shift+Tab may match one key press; they are the same command.
    connect(shortcut, &QShortcut::activatedAmbiguously, this, [this, step = step] { selectNeighbour(step); });
  }

  connect(&model_, &AppModel::tabsChanged, this, [this] {
    rebuildStrip();
    rebuildContent();
  });
  // The capsules stay; only their selected flags and the content change.
  connect(&model_, &AppModel::selectedTabChanged, this, [this] {
    updateSelection();
    rebuildContent();
  });
  // The signals report later changes only, so the first display is built here.
  rebuildStrip();
  rebuildContent();
}

// From left to right, in the order of the tabs. The result is a separate list, which lets
// rebuildStrip take capsules out of the layout while walking it.
std::vector<TabCapsule*> WorkspaceView::capsules() const {
  std::vector<TabCapsule*> result;
  for (int i = 0; i < stripRow_->count(); ++i)
    if (auto* capsule = qobject_cast<TabCapsule*>(stripRow_->itemAt(i)->widget())) result.push_back(capsule);
  return result;
}

void WorkspaceView::rebuildStrip() {
  // This may run inside a click on one of these capsules, so deletion waits for the event loop.
  // Removing them from the layout at once keeps capsules() from returning them, and hiding them
  // avoids old and new tabs showing together.
  for (TabCapsule* capsule : capsules()) {
    stripRow_->removeWidget(capsule);
    capsule->deleteLater();
    capsule->hide();
  }
  int position = 0;
  for (const auto& tab : model_.tabs()) {
    auto* capsule = new TabCapsule(model_, tab, strip_->widget());
    stripRow_->insertWidget(position++, capsule);
    static_cast<TabStrip*>(strip_)->watchWheel(capsule);
  }
  // New capsules start unselected, so this must follow their insertion.
  updateSelection();
  // Without tabs the whole bar goes, "New Connection" included; the empty state has its own button
  // for that.
  stripBar_->setVisible(!model_.tabs().empty());
  static_cast<TabStrip*>(strip_)->fitToTabs();
}

void WorkspaceView::updateSelection() {
  for (TabCapsule* capsule : capsules())
    capsule->setSelected(model_.selectedTab() && capsule->tabID() == *model_.selectedTab());
  // Once new tabs have come on screen (a widget added to a shown strip shows on the next turn).
  QMetaObject::invokeMethod(this, &WorkspaceView::revealSelected, Qt::QueuedConnection);
}

void WorkspaceView::selectNeighbour(int step) {
  const auto& tabs = model_.tabs();
  if (tabs.empty()) return;
  const int count = static_cast<int>(tabs.size());
  // Stays -1 without a selection or when the selected id is not in the list. Otherwise the double
  // remainder wraps both ways: with 3 tabs, going back from 0 gives -1 % 3 = -1, then (-1 + 3) % 3
  // = 2, and going on from 2 gives 0.
  int at = -1;
  for (int i = 0; i < count; ++i)
    if (model_.selectedTab() && tabs[i].id() == *model_.selectedTab()) at = i;
  // Without a selection the first step lands on the first or the last tab.
  const int next = at < 0 ? (step > 0 ? 0 : count - 1) : ((at + step) % count + count) % count;
  model_.setSelectedTab(tabs[next].id());
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
  // Queued, so the strip has handled its new size before the tab is revealed; the event itself is
  // passed on.
  if (watched == strip_ && event->type() == QEvent::Resize)
    QMetaObject::invokeMethod(this, &WorkspaceView::revealSelected, Qt::QueuedConnection);
  return QWidget::eventFilter(watched, event);
}

// Usually runs from the event queue, so it looks for the selected capsule afresh and does nothing
// if there is none.
void WorkspaceView::revealSelected() {
  for (TabCapsule* capsule : capsules()) {
    if (!capsule->isSelected()) continue;
    static_cast<TabStrip*>(strip_)->fitToTabs();
    // Pending layouts are settled from the outside in: the window places the bar, the bar gives
    // the strip its width, and the row places its capsules. Otherwise the scroll below would use
    // old positions.
    layout_->activate();
    stripBar_->layout()->activate();
    strip_->widget()->layout()->activate();
    // At least as wide as the tabs need and never narrower than the viewport: tabs needing 900
    // pixels in a viewport of 600 give 900, tabs needing 400 give 600.
    strip_->widget()->resize(strip_->widget()->sizeHint().expandedTo(strip_->viewport()->size()));
    strip_->ensureWidgetVisible(capsule, 12, 0);
    return;
  }
}

// Called on every change of tabs or selection, so it first checks whether the right content is
// already there. Opening or closing another tab thus leaves the current view, with its state,
// untouched.
void WorkspaceView::rebuildContent() {
  const WorkspaceTab* tab = findTab(model_, model_.selectedTab());
  if (tab && shownTab_ == tab->id() && content_) return;
  if (!tab && shownEmpty_ && content_) return;
  if (content_) {
    // The request may come from a button inside this very content, so it is hidden now and deleted
    // once control is back in the event loop.
    layout_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  // Both markers are cleared so that the old content's marker can't survive beside the new one and
  // make a later call return early.
  shownTab_.reset();
  shownEmpty_ = false;
  if (!tab) {
    // Both pointers are set together; showsEmptyState compares them.
    content_ = emptyState_ = makeEmptyState();
    shownEmpty_ = true;
  } else if (auto session = tab->session()) {
    content_ = new FileBrowserView(model_, *session, this);
    shownTab_ = tab->id();
  } else if (auto document = tab->document()) {
    content_ = editor_tabs::makeView(model_, *document, this);
    shownTab_ = tab->id();
  }
  // The stretch gives the content all the height that the fixed-height strip leaves.
  layout_->addWidget(content_, 1);
}

// Built anew each time the last selection goes away, and the two button members are then set to
// the new pair.
QWidget* WorkspaceView::makeEmptyState() {
  auto* empty = new QWidget(this);
  empty->setObjectName(QStringLiteral("emptyState"));
  auto* column = new QVBoxLayout(empty);
  column->addStretch(1);
  auto* icon = new QLabel(empty);
  icon->setPixmap(icons::symbol("network").pixmap(48, 48));
  icon->setAlignment(Qt::AlignCenter);
  auto* label = new QLabel(QStringLiteral("No Open Connections"), empty);
  label->setObjectName(QStringLiteral("emptyTitle"));
  styling::useTitleFont(label, 1.5);
  label->setAlignment(Qt::AlignCenter);
  auto* description = new QLabel(QStringLiteral("Connect to a server to see its files next to yours."), empty);
  description->setObjectName(QStringLiteral("emptyDescription"));
  description->setAlignment(Qt::AlignCenter);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  emptyNewConnection_ = new QPushButton(QStringLiteral("New Connection"), empty);
  emptyNewConnection_->setDefault(true);
  emptyOpenLibrary_ = new QPushButton(QStringLiteral("Open Library"), empty);
  buttons->addWidget(emptyNewConnection_);
  buttons->addWidget(emptyOpenLibrary_);
  buttons->addStretch(1);
  column->addWidget(icon);
  column->addWidget(label);
  column->addWidget(description);
  column->addLayout(buttons);
  column->addStretch(1);
  connect(emptyNewConnection_, &QPushButton::clicked, this, &WorkspaceView::askForNewConnection);
  connect(emptyOpenLibrary_, &QPushButton::clicked, this, [this] { model_.setSection(SidebarSection::connections); });
  return empty;
}

// Shared by the strip's button and the empty state's; it only places a request in the model and
// opens no window itself.
void WorkspaceView::askForNewConnection() { model_.setWizard(WizardRequest{Uuid(), std::nullopt, std::nullopt}); }

}  // namespace velto
