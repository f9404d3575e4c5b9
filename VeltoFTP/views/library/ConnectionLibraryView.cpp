/*
 * Shows the saved connections as a toolbar above a stack that holds either an empty-state page or
 * the list. The model owns both the profiles and the selection: clicks go to the model, and its
 * signals come back to rebuild, updateSelection or updateRows, which bring the widgets in line. A
 * list item carries just the text of its profile's id, and handlers look the profile up again when
 * they act. updating_ marks changes made by the code itself, so that they are not sent back to the
 * model as the user's selection.
 */
#include "views/library/ConnectionLibraryView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "model/Errors.h"
#include "state/app/AppModel.h"
#include "state/screen/AlertPresenter.h"
#include "state/stores/ConnectionLibrary.h"
#include "views/Icons.h"
#include "views/common/Styling.h"

namespace velto {

namespace {

// Key of the item data that ties a list item to its profile: the id as text, written by rebuild
// and read by the handlers that act on an item.
constexpr int idRole = Qt::UserRole + 1;

// Menus take a single & as the mark of a shortcut letter, so it is doubled: "A & B" becomes "A &&
// B" and shows as "A & B".
QString menuText(const QString& text) { return QString(text).replace('&', "&&"); }

// One saved connection in the list.
class LibraryRow : public QWidget {
 public:
  // Lays out symbol, two lines of text, spinner, time and button. The spinner is not hidden here
  // and the time has no text yet; updateRows has to run on a new row before it reads correctly.
  LibraryRow(const ConnectionProfile& profile, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setFixedWidth(32);
    icon->setAlignment(Qt::AlignCenter);
    // The protocol's symbol in the accent colour.
    QPixmap symbol = icons::symbol(symbolName(profile.protocolType)).pixmap(24, 24);
    // A painter cannot work on a null pixmap, so a symbol without an image is left as it is.
    if (!symbol.isNull()) {
      QPainter painter(&symbol);
      // SourceIn keeps the symbol's transparency and replaces its colour, so the fill reaches just
      // the drawn shape and not the whole square.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(symbol.rect(), palette().color(QPalette::Highlight));
    }
    icon->setPixmap(symbol);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title = new QLabel(QString::fromStdString(profile.displayName()), this);
    // The name is the user's own text; as plain text, a name such as "<b>x</b>" shows literally
    // instead of being formatted.
    title->setTextFormat(Qt::PlainText);
    styling::useHeadlineFont(title);
    texts->addWidget(title);
    address = new QLabel(ConnectionLibraryView::addressLine(profile), this);
    address->setTextFormat(Qt::PlainText);
    address->setForegroundRole(QPalette::PlaceholderText);
    styling::useCaptionFont(address);
    texts->addWidget(address);
    row->addLayout(texts, 1);
    spinner = new QProgressBar(this);
    // An equal minimum and maximum of 0 turn the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    row->addWidget(spinner);
    when = new QLabel(this);
    styling::useCaptionFont(when);
    when->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(when);
    connectButton = new QPushButton(QObject::tr("Connect"), this);
    connectButton->setAutoDefault(false);
    row->addWidget(connectButton);
  }
  QLabel* title;
  QLabel* address;
  QProgressBar* spinner;
  QLabel* when;
  QPushButton* connectButton;
};

}  // namespace

QString ConnectionLibraryView::addressLine(const ConnectionProfile& profile) {
  return QString::fromStdString(displayName(profile.protocolType)) + QString::fromUtf8(" \u00B7 ") +
         QString::fromStdString(profile.host) + ":" + QString::number(profile.port);
}

// Takes the largest unit that fits and rounds down, counting elapsed time and not calendar days.
// 30 hours is 108000 s, which is 1 day, so "yesterday"; 13 days is 1 whole week, so "last week";
// 90 s is "1 minute ago". Months count as 30 days and years as 365, so 364 days reads "12 months
// ago".
QString ConnectionLibraryView::relativeTime(const Date& then, const Date& now) {
  const double seconds = now.secondsSince2001 - then.secondsSince2001;
  const bool future = seconds < 0;
  // The sign is kept in `future`, and the fraction is dropped: 59.9 s either way becomes 59, below
  // the smallest unit, and gives "now".
  const int64_t s = static_cast<int64_t>(std::fabs(seconds));
  struct Unit {
    int64_t seconds;
    const char* name;
    const char* last;  // the named form of one unit back, if any
    const char* next;
  };
  constexpr int64_t day = 86400;
  const Unit units[] = {{365 * day, "year", "last year", "next year"},
                        {30 * day, "month", "last month", "next month"},
                        {7 * day, "week", "last week", "next week"},
                        {day, "day", "yesterday", "tomorrow"},
                        {3600, "hour", nullptr, nullptr},
                        {60, "minute", nullptr, nullptr}};
  for (const auto& unit : units) {
    if (s < unit.seconds) continue;
    const int64_t n = s / unit.seconds;
    // Units have either both named forms or neither, so testing `last` covers `next` as well.
    // Hours and minutes have none and go on to "1 hour ago" or "in 1 hour".
    if (n == 1 && unit.last) return QString::fromUtf8(future ? unit.next : unit.last);
    const QString amount = QString::number(n) + " " + unit.name + (n == 1 ? "" : "s");
    return future ? "in " + amount : amount + " ago";
  }
  return QStringLiteral("now");
}

ConnectionLibraryView::ConnectionLibraryView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(tr("Connections"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* toolbar = new QToolBar(this);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  struct Command {
    const char* title;
    const char* symbol;
    const char* help;
  };
  const Command commands[] = {
      {"Connect", "bolt.horizontal", "Connect to the selected server"},
      {"Edit", "pencil", "Edit the selected connection"},
      {"Delete", "trash", "Delete the selected connection"},
  };
  for (const auto& command : commands) {
    auto* button = new QToolButton(toolbar);
    button->setText(tr(command.title));
    button->setIcon(icons::symbol(command.symbol));
    button->setToolTip(tr(command.help));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addWidget(button);
    // The key is the untranslated title. updateSelection and the connections below look buttons up
    // by these same strings, so a title changed here must change there too.
    toolbar_[command.title] = button;
  }
  auto* spacer = new QWidget(toolbar);
  // The expanding spacer takes the free width and pushes "New Connection" to the far end.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  auto* add = new QToolButton(toolbar);
  add->setText(tr("New Connection"));
  add->setIcon(icons::symbol("plus"));
  add->setToolTip(tr("Set up a new connection"));
  add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar->addWidget(add);
  toolbar_["New Connection"] = add;
  outer->addWidget(toolbar);

  stack_ = new QStackedLayout;
  outer->addLayout(stack_, 1);
  empty_ = new StatePage(this);
  empty_->setSymbol(icons::symbol("books.vertical"));
  empty_->setTitle(tr("No Connections Yet"));
  empty_->setMessage(tr("Connections you set up are kept here."));
  auto* emptyButton = new QPushButton(tr("New Connection"), empty_);
  emptyButton->setObjectName("emptyNewConnection");
  emptyButton->setDefault(true);
  empty_->addWidget(emptyButton);
  stack_->addWidget(empty_);

  list_ = new QListWidget(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->installEventFilter(this);
  stack_->addWidget(list_);

  connect(toolbar_["Connect"], &QToolButton::clicked, this, [this] {
    if (auto selected = model_.selectedConnection()) model_.connect(*selected);
  });
  connect(toolbar_["Edit"], &QToolButton::clicked, this, [this] {
    if (auto selected = model_.selectedConnection()) newWizard(selected, std::nullopt);
  });
  connect(toolbar_["Delete"], &QToolButton::clicked, this, [this] {
    if (auto selected = model_.selectedConnection()) confirmDelete(*selected);
  });
  connect(add, &QToolButton::clicked, this, [this] { newWizard(std::nullopt, std::nullopt); });
  connect(emptyButton, &QPushButton::clicked, this, [this] { newWizard(std::nullopt, std::nullopt); });
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    // Clearing the list or setting a selection in code raises this signal too. Without the guard,
    // a rebuild would overwrite the model's selection with none.
    if (updating_) return;
    auto items = list_->selectedItems();
    model_.setSelectedConnectionID(items.isEmpty() ? std::nullopt
                                                   : Uuid::parse(items.front()->data(idRole).toString().toStdString()));
  });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // Dereferencing the parsed id relies on the item's data being the id text that rebuild stored.
    // A profile that is no longer in the library is ignored.
    if (auto p = profile(*Uuid::parse(item->data(idRole).toString().toStdString()))) model_.connect(*p);
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Empty space below the rows has no menu.
    QListWidgetItem* item = list_->itemAt(at);
    if (!item) return;
    // popup returns at once, so the menu must outlive this handler. It is a child of the view, and
    // without delete-on-close each right click would leave one behind until the view goes.
    if (QMenu* menu = contextMenu({*Uuid::parse(item->data(idRole).toString().toStdString())})) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(list_->viewport()->mapToGlobal(at));
    }
  });
  connect(&model_.library(), &ConnectionLibrary::profilesChanged, this, &ConnectionLibraryView::rebuild);
  connect(&model_, &AppModel::selectedConnectionIDChanged, this, &ConnectionLibraryView::updateSelection);
  connect(&model_, &AppModel::sectionChanged, this, &ConnectionLibraryView::updateSelection);
  connect(&model_, &AppModel::connectingIDChanged, this, &ConnectionLibraryView::updateRows);
  // Comes last because it uses the stack, the list and the toolbar map filled above.
  rebuild();
}

QToolButton* ConnectionLibraryView::toolbarButton(const QString& title) const {
  // A lookup with find, since operator[] would add a null entry for an unknown title.
  auto found = toolbar_.find(title);
  return found == toolbar_.end() ? nullptr : found->second;
}

// Searches the items by id text and gives null if none matches. The pointer is good until the next
// rebuild, which replaces the row widgets.
QWidget* ConnectionLibraryView::row(const Uuid& id) const {
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->data(idRole).toString().toStdString() == id.text()) return list_->itemWidget(list_->item(i));
  return nullptr;
}

// Returns a copy, so the caller's profile stays usable if the library's list changes afterwards.
std::optional<ConnectionProfile> ConnectionLibraryView::profile(const Uuid& id) const {
  for (const auto& p : model_.library().profiles())
    if (p.id == id) return p;
  return std::nullopt;
}

// Asks for the wizard through the model instead of creating it here. Edit fills `editing`, "New
// from This Connection…" fills `templateProfile`, and a plain new connection passes neither.
void ConnectionLibraryView::newWizard(std::optional<ConnectionProfile> editing,
                                      std::optional<ConnectionProfile> templateProfile) {
  model_.setWizard(WizardRequest{Uuid(), std::move(editing), std::move(templateProfile)});
}

void ConnectionLibraryView::rebuild() {
  updating_ = true;
  list_->clear();
  for (const auto& p : model_.library().profiles()) {
    auto* item = new QListWidgetItem(list_);
    item->setData(idRole, QString::fromStdString(p.id.text()));
    auto* widget = new LibraryRow(p, list_);
    // An item does not take its height from the widget set on it, so the size is handed over
    // explicitly.
    item->setSizeHint(widget->sizeHint());
    list_->setItemWidget(item, widget);
    // Captures the id and not the profile, so a click connects with the values the library holds
    // at that moment.
    connect(widget->connectButton, &QPushButton::clicked, this, [this, id = p.id] {
      if (auto current = profile(id)) model_.connect(*current);
    });
  }
  stack_->setCurrentWidget(model_.library().profiles().empty() ? empty_ : static_cast<QWidget*>(list_));
  updating_ = false;
  // Clearing the list dropped the selection and the new rows have no state yet; these two calls
  // restore both from the model.
  updateSelection();
  updateRows();
}

// Copies the model's selection to the list. The flag is a plain bool that ends up false here, so a
// caller that needs its own guard must finish its guarded part first, as rebuild does.
void ConnectionLibraryView::updateSelection() {
  updating_ = true;
  const auto& selected = model_.selectedConnectionID();
  for (int i = 0; i < list_->count(); ++i)
    list_->item(i)->setSelected(selected && list_->item(i)->data(idRole).toString().toStdString() == selected->text());
  updating_ = false;
  // The buttons depend on the model finding a profile for the selection, not merely on an id being
  // set.
  const bool any = model_.selectedConnection().has_value();
  for (const char* title : {"Connect", "Edit", "Delete"}) toolbar_[title]->setEnabled(any);
}

void ConnectionLibraryView::updateRows() {
  // One reading of the clock serves all rows, so their times are relative to the same moment. The
  // texts stand still until the next call.
  const Date now = Date::now();
  for (const auto& p : model_.library().profiles()) {
    // The cast holds because rebuild sets a LibraryRow on each item; a profile without an item is
    // skipped.
    auto* widget = static_cast<LibraryRow*>(row(p.id));
    if (!widget) continue;
    const bool connecting = model_.connectingID() == p.id;
    widget->spinner->setVisible(connecting);
    widget->when->setVisible(!connecting && p.lastConnected.has_value());
    if (p.lastConnected) widget->when->setText(relativeTime(*p.lastConnected, now));
  }
}

// Uses just the first of the ids. The actions hold copies of the profile, so they act on the
// values from when the menu was built, unlike the row's button. The menu belongs to the view
// unless the caller arranges an earlier deletion.
QMenu* ConnectionLibraryView::contextMenu(const std::vector<Uuid>& ids) {
  if (ids.empty()) return nullptr;
  auto p = profile(ids.front());
  if (!p) return nullptr;
  auto* menu = new QMenu(this);
  menu->addAction(menuText(tr("Connect")), this, [this, p = *p] { model_.connect(p); });
  menu->addAction(menuText(tr("Edit…")), this, [this, p = *p] { newWizard(p, std::nullopt); });
  menu->addAction(menuText(tr("New from This Connection…")), this, [this, p = *p] { newWizard(std::nullopt, p); });
  menu->addSeparator();
  menu->addAction(menuText(tr("Delete")), this, [this, p = *p] { confirmDelete(p); });
  return menu;
}

void ConnectionLibraryView::confirmDelete(const ConnectionProfile& profile) {
  Alert alert;
  alert.message = "Delete \u201C" + profile.displayName() + "\u201D?";
  alert.informative = "The saved connection and its password are removed. Files on the server aren't touched.";
  alert.buttons = {"Delete", "Cancel"};
  // The answer arrives after this function has returned, so alert and profile are captured by
  // copy. The view is not captured and may be gone by then; the model must still exist.
  tasks::spawn([&model = model_, alert, profile]() -> tasks::Async<void> {
    const int answer = co_await model.alerts().ask(alert);
    // "Delete" has to stay first in alert.buttons, because firstButton is what permits the
    // removal; another answer leaves the profile alone.
    if (answer != AlertPresenter::firstButton) co_return;
    try {
      co_await model.library().remove(profile);
    } catch (const std::exception& error) {
      model.setAlertMessage(describeError(error));
    }
  });
}

bool ConnectionLibraryView::eventFilter(QObject* watched, QEvent* event) {
  // Return or Enter on the selected row connects it, as a double click does.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the number pad carries the keypad modifier, which is masked out. Return with Ctrl,
    // Shift or Alt is left to the list.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      const auto items = list_->selectedItems();
      if (!items.isEmpty()) {
        if (auto p = profile(*Uuid::parse(items.front()->data(idRole).toString().toStdString()))) model_.connect(*p);
        // With a row selected the key is consumed here, even if its profile is no longer found;
        // without a selection it goes on to the list.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velto
