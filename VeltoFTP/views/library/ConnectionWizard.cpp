/*
 * Runs a three-page wizard, from protocol to server details to local folder, and then saves and
 * opens the connection. state_ holds what the user has entered; handlers write to it and call
 * refresh, which sets the widgets from it, so a change made to a widget alone would be lost or
 * ignored. The first show loads the starting values, and a saved password may follow later from a
 * coroutine. Both that coroutine and the connection attempt can outlive the wizard, so they check
 * a guarded pointer before touching it again. The guided mode uses the same pages, with an outline
 * on the next control and a different exit.
 */
#include "views/library/ConnectionWizard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "model/Errors.h"
#include "state/app/AppModel.h"
#include "state/stores/ConnectionLibrary.h"
#include "views/FolderChooser.h"
#include "views/Icons.h"
#include "views/common/FocusRing.h"
#include "views/common/Styling.h"
#include "views/library/CoachHighlight.h"

namespace velto {

namespace {

// The order here is the order of the cards, two to a row: FTP and FTPS first, then SFTP and
// WebDAV, then WebDAVS and SMB.
const ProtocolType allTypes[] = {ProtocolType::ftp,    ProtocolType::ftps,    ProtocolType::sftp,
                                 ProtocolType::webdav, ProtocolType::webdavs, ProtocolType::smb};

// A symbol drawn in one colour, whatever the theme's own.
QPixmap tinted(const QString& symbol, const QColor& colour) {
  QPixmap pixmap = icons::symbol(symbol.toStdString()).pixmap(24, 24);
  if (pixmap.isNull()) return pixmap;
  QPainter painter(&pixmap);
  // The fill takes the transparency of the pixels already there, so just the symbol's shape is
  // recoloured.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), colour);
  return pixmap;
}

// One protocol card: symbol, name and a two-line summary; the whole card clicks.
class ProtocolCard : public QAbstractButton {
 public:
  ProtocolCard(ProtocolType type, QWidget* parent) : QAbstractButton(parent), type_(type) {
    setCheckable(true);
    // The ring margin is added above and below, so the room for the card itself stays 66 high.
    setMinimumHeight(66 + 2 * ringMargin);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button's text is not drawn by Qt here: paintEvent uses it as the title, and it also
    // serves as the accessible name.
    setText(QString::fromStdString(displayName(type)));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return {260 + 2 * ringMargin, 66 + 2 * ringMargin}; }
  // Room around the card for the focus ring.
  static constexpr int ringMargin = int(focus_ring::width) + 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = isChecked() ? accent : palette().color(QPalette::WindowText);
    fill.setAlphaF(isChecked() ? 0.28 : 0.05);
    // The card stands inside a margin that holds the focus ring, apart from the chosen card's own border.
    const qreal ring = ringMargin;
    // 0.75 is half the 1.5 pen of the chosen card's border. A stroke lies half outside its path,
    // so this keeps the border out of the ring's margin.
    QRectF box = QRectF(rect()).adjusted(ring + 0.75, ring + 0.75, -ring - 0.75, -ring - 0.75);
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    painter.fillPath(shape, fill);
    if (isChecked()) painter.strokePath(shape, QPen(accent, 1.5));
    // The ring follows the widget's full rectangle, and its radius grows by the margin so that its
    // corners run parallel to the card's.
    if (focus_ring::shows(this)) focus_ring::draw(painter, this, QRectF(rect()), 14 + ring);
    QRect inner = rect().adjusted(14, 12, -14, -12);
    // The symbol is 24 high, so starting 12 above the centre puts it in the middle. It ends 27
    // from the inner edge, 15 short of the texts at 42.
    painter.drawPixmap(inner.left() + 3, inner.center().y() - 12,
                       tinted(QString::fromStdString(symbolName(type_)), palette().color(QPalette::WindowText)));
    QRect texts = inner.adjusted(42, 0, 0, 0);
    const QFont bold = styling::headlineFont(font());
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::WindowText));
    const int titleHeight = QFontMetrics(bold).height();
    painter.drawText(QRect(texts.left(), texts.top(), texts.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
    const QFont small = styling::captionFont(font());
    painter.setFont(small);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6);
    painter.setPen(secondary);
    const QFontMetrics metrics(small);
    QRect summaryArea(texts.left(), texts.top() + titleHeight + 2, texts.width(), metrics.lineSpacing() * 2);
    painter.drawText(summaryArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(summary(type_)));
  }

 private:
  ProtocolType type_;
};

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // A palette role instead of a fixed colour lets the label follow the host's palette, on a light
  // sheet or a dark card.
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// The box around the chosen folder: a faint shade of the text colour, so that it shows on a light sheet and
// on the dark welcome card alike (a style sheet here would cut its labels off from the host's colours).
class FolderBox : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor shade = palette().color(QPalette::WindowText);
    shade.setAlphaF(0.06f);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 14, 14);
    painter.fillPath(box, shade);
  }
};

// The folder symbol in the host's accent colour.
QPixmap folderSymbol(const QPalette& palette) {
  QPixmap symbol = icons::symbol("folder.fill").pixmap(32, 32);
  QPainter painter(&symbol);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(symbol.rect(), palette.color(QPalette::Highlight));
  return symbol;
}

}  // namespace

// Page numbers are those of pages_: 0 protocol, 1 details, and anything else counts as the folder
// page.
QString ConnectionWizard::title(int page) {
  switch (page) {
    case 0:
      return QStringLiteral("Choose a protocol");
    case 1:
      return QStringLiteral("Enter your server details");
    default:
      return QStringLiteral("Choose a local folder");
  }
}

QString ConnectionWizard::subtitle(int page) {
  switch (page) {
    case 0:
      return QStringLiteral("Your host's setup email usually says which one to use.");
    case 1:
      return QStringLiteral("These come from your hosting provider or server admin.");
    default:
      return QStringLiteral("This folder appears next to your server's files.");
  }
}

// Builds the widgets first and ends with refresh, which touches nearly all of them; a widget that
// refresh uses must exist before that call. The model and the folder chooser are kept by reference
// and must outlive the wizard.
ConnectionWizard::ConnectionWizard(AppModel& model, Options options, FolderChooser& folders, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)), folders_(folders) {
  state_.coach = options_.coach;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setSpacing(10);
  header->setContentsMargins(0, 0, 0, 20);
  auto* dots = new QHBoxLayout;
  dots->setSpacing(6);
  // The loop variable is a reference to the pointer, so the new frames are stored in dots_ itself.
  for (auto*& dot : dots_) {
    dot = new QFrame(this);
    dot->setFixedHeight(5);
    dots->addWidget(dot);
  }
  dots->addStretch(1);
  header->addLayout(dots);
  title_ = new QLabel(this);
  title_->setFont(styling::scaledFont(title_->font(), 1.5, QFont::DemiBold));
  header->addWidget(title_);
  subtitle_ = secondaryLabel(QString(), this);
  header->addWidget(subtitle_);
  layout->addLayout(header);

  pages_ = new QStackedWidget(this);
  // The order of adding sets the indexes 0, 1 and 2, which refresh takes directly from
  // state_.page.
  pages_->addWidget(makeCards());
  pages_->addWidget(makeDetails());
  pages_->addWidget(makeFolder());
  layout->addWidget(pages_, 1);

  auto* bar = new QHBoxLayout;
  left_ = new QPushButton(options_.coach ? tr("Exit") : tr("Cancel"), this);
  left_->setAutoDefault(false);
  // Escape cancels a normal wizard. In guided mode it has no such shortcut, so leaving takes a
  // press of "Exit".
  if (!options_.coach) left_->setShortcut(QKeySequence(Qt::Key_Escape));
  bar->addWidget(left_);
  bar->addStretch(1);
  spinner_ = new QProgressBar(this);
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(60, 8);
  bar->addWidget(spinner_);
  back_ = new QPushButton(tr("Back"), this);
  back_->setAutoDefault(false);
  bar->addWidget(back_);
  next_ = new QPushButton(tr("Next"), this);
  connect_ = new QPushButton(tr("Connect"), this);
  // Both buttons are marked default, which works because refresh shows Next on pages 0 and 1 and
  // Connect on page 2, never the two together.
  for (auto* button : {next_, connect_}) {
    button->setDefault(true);
    styling::makeProminent(button);
    bar->addWidget(button);
  }
  layout->addLayout(bar);

  highlight_ = new CoachHighlight(this);

  // One button with three outcomes: outside guided mode it dismisses the sheet, in a first guided
  // run it quits, and in a replay of the guide it skips the rest. Callbacks that were not supplied
  // are passed over.
  connect(left_, &QPushButton::clicked, this, [this] {
    if (!options_.coach) {
      if (options_.dismiss) options_.dismiss();
    } else if (!model_.onboardingIsReplay()) {
      if (options_.quit) options_.quit();
    } else {
      model_.skipOnboarding();
    }
  });
  connect(back_, &QPushButton::clicked, this, [this] {
    // Drops the message of a failed attempt, so it is not still there when the user returns to the
    // folder page.
    state_.error.reset();
    go(state_.page - 1);
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    if (state_.canProceed()) go(state_.page + 1);
  });
  connect(connect_, &QPushButton::clicked, this, &ConnectionWizard::connectNow);
  // Return presses the step's button wherever the wizard is hosted (a sheet or the welcome overlay).
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* press = new QShortcut(QKeySequence(key), this);
    // Limits the shortcut to when focus is inside the wizard, so Return elsewhere in the window
    // keeps its own meaning.
    press->setContext(Qt::WidgetWithChildrenShortcut);
    connect(press, &QShortcut::activated, this, [this] {
      QPushButton* button = state_.page == 2 ? connect_ : next_;
      // The click goes through the same handler as the mouse, and a disabled button blocks Return
      // just as it blocks a press.
      if (button->isVisible() && button->isEnabled()) button->click();
    });
  }
  refresh();
}

QWidget* ConnectionWizard::makeCards() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  // The cards keep their height; the guided outline hugs them.
  cardsGrid_ = new QWidget(page);
  column->addWidget(cardsGrid_);
  column->addStretch(1);
  auto* grid = new QGridLayout(cardsGrid_);
  grid->setContentsMargins(0, 0, 0, 0);
  // 10 between the cards themselves, each of which keeps a margin for its focus ring.
  grid->setHorizontalSpacing(10 - 2 * ProtocolCard::ringMargin);
  grid->setVerticalSpacing(10 - 2 * ProtocolCard::ringMargin);
  int index = 0;
  for (ProtocolType type : allTypes) {
    auto* card = new ProtocolCard(type, cardsGrid_);
    // Listens to clicked and not toggled: setChecked in refresh emits only the latter, so updating
    // the cards does not select a protocol again. A click also flips the card's own check, which
    // refresh then sets from state_.
    connect(card, &QAbstractButton::clicked, this, [this, type] { selectProtocol(type); });
    // Row is index / 2 and column index % 2: the fourth card, index 3, lands in row 1, column 1.
    grid->addWidget(card, index / 2, index % 2);
    cards_.emplace_back(type, card);
    ++index;
  }
  return page;
}

QWidget* ConnectionWizard::makeDetails() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(13);
  // Makes a line edit bound to one string of state_ through a member pointer. The object name is
  // what field() searches for.
  auto edit = [this, page](const char* objectName, std::string WizardState::*value, const QString& placeholder) {
    auto* line = new QLineEdit(page);
    line->setObjectName(objectName);
    line->setPlaceholderText(placeholder);
    // textEdited reports typing but not setText, so values that refresh puts into the field do not
    // come back as edits.
    connect(line, &QLineEdit::textEdited, this, [this, value](const QString& text) {
      state_.*value = text.toStdString();
      refresh();
    });
    return line;
  };
  auto label = [page](const QString& text) {
    auto* l = secondaryLabel(text, page);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };
  name_ = edit("name", &WizardState::name, tr("Optional: My Website"));
  host_ = edit("host", &WizardState::host, tr("ftp.example.com"));
  host_->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  port_ = edit("port", &WizardState::port, QString());
  port_->setFixedWidth(66);
  username_ = edit("username", &WizardState::username, QString());
  password_ = edit("password", &WizardState::password, QString());
  password_->setEchoMode(QLineEdit::Password);
  // Typed text outranks the saved password that the keyring may still deliver.
  connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Runs after the handler that edit() attached, since Qt calls slots in the order they were
    // connected.
    state_.editPassword(text.toStdString());
    refresh();
  });
  path_ = edit("path", &WizardState::path, QString());
  anonymous_ = new QCheckBox(tr("Anonymous Login"), page);
  connect(anonymous_, &QCheckBox::toggled, this, [this](bool on) {
    // refresh calls setChecked, which emits toggled as well; just a change by the user may write
    // to state_.
    if (refreshing_) return;
    state_.anonymous = on;
    refresh();
  });

  grid->addWidget(label(tr("Name")), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(label(tr("Server Address")), 1, 0);
  auto* address = new QHBoxLayout;
  address->setSpacing(6);
  address->addWidget(host_, 1);
  // Room for the guided outline around the address (5 out, 2.5 wide) before "Port".
  address->addSpacing(8);
  auto* portLabel = secondaryLabel(tr("Port"), page);
  portLabel->setObjectName("portLabel");
  address->addWidget(portLabel);
  address->addWidget(port_);
  grid->addLayout(address, 1, 1);
  portError_ = new QLabel(page);
  QPalette red = portError_->palette();
  red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
  portError_->setPalette(red);
  portError_->setAlignment(Qt::AlignRight);
  grid->addWidget(portError_, 2, 1);
  grid->addWidget(label(tr("Username")), 3, 0);
  grid->addWidget(username_, 3, 1);
  grid->addWidget(anonymous_, 4, 1);
  grid->addWidget(label(tr("Password")), 5, 0);
  grid->addWidget(password_, 5, 1);
  grid->addWidget(label(tr("Path")), 6, 0);
  grid->addWidget(path_, 6, 1);
  // The empty last row takes the spare height, which keeps the fields together at the top.
  grid->setRowStretch(7, 1);
  return page;
}

// Builds the folder row and, below it, the failure row. Their contents come from refresh: the
// folder symbol, the path, and the error text with its visibility.
QWidget* ConnectionWizard::makeFolder() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* box = new FolderBox(page);
  box->setObjectName("folderBox");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(14);
  folderIcon_ = new QLabel(box);
  folderIcon_->setObjectName("folderSymbol");
  row->addWidget(folderIcon_);
  folder_ = new QLabel(box);
  folder_->setTextFormat(Qt::PlainText);
  // Ignoring the text's width keeps a long path from widening the wizard; refresh shortens the
  // text to fit instead.
  folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(folder_, 1);
  choose_ = new QPushButton(tr("Choose Folder…"), box);
  choose_->setAutoDefault(false);
  row->addWidget(choose_);
  column->addWidget(box);
  connect(choose_, &QPushButton::clicked, this, &ConnectionWizard::chooseFolder);

  // The failure row: the red warning symbol beside the message, which can be selected and copied.
  errorBox_ = new QWidget(page);
  auto* errorRow = new QHBoxLayout(errorBox_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorRow->setSpacing(6);
  const QColor red(0xd7, 0x26, 0x1e);
  errorSymbol_ = new QLabel(errorBox_);
  QPixmap symbol = icons::symbol("exclamationmark.triangle.fill").pixmap(16, 16);
  if (!symbol.isNull()) {
    QPainter painter(&symbol);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(symbol.rect(), red);
  }
  errorSymbol_->setPixmap(symbol);
  errorSymbol_->setFixedSize(16, 16);
  // A long message wraps over several lines, and the symbol stays beside the first one.
  errorRow->addWidget(errorSymbol_, 0, Qt::AlignTop);
  error_ = new QLabel(errorBox_);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette palette = error_->palette();
  palette.setColor(QPalette::WindowText, red);
  error_->setPalette(palette);
  errorRow->addWidget(error_, 1);
  column->addWidget(errorBox_);
  column->addStretch(1);
  return page;
}

// Gives null for a type without a card.
QAbstractButton* ConnectionWizard::card(ProtocolType type) const {
  for (const auto& [t, button] : cards_)
    if (t == type) return button;
  return nullptr;
}

// Finds a field by the object name given in makeDetails, such as "host", and returns null for an
// unknown name.
QLineEdit* ConnectionWizard::field(const char* name) const { return findChild<QLineEdit*>(name); }

void ConnectionWizard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A wizard that is hidden and shown again keeps what was typed, because the starting values are
  // loaded just once.
  if (state_.loaded) return;
  state_.loadProfileValues(options_.editing, options_.templateProfile, QDir::homePath().toStdString());
  refresh();
  // The connection being edited takes precedence over a template. With neither there is no saved
  // password to ask for.
  const auto& source = options_.editing ? options_.editing : options_.templateProfile;
  if (!source) return;
  if (!options_.readPassword) {
    // Without a reader, the state is told at once that no password is coming, so it is not left
    // waiting for one.
    state_.receiveSavedPassword(std::nullopt);
    refresh();
    return;
  }
  // The saved password comes from the keyring, off the main thread, and may
  // wait for the user to unlock it: the fields can be edited meanwhile.
  tasks::spawn(
      [self = QPointer<ConnectionWizard>(this), read = options_.readPassword, id = source->id]() -> tasks::Async<void> {
        std::optional<std::string> password;
        try {
          // `read` is a copy, because the wizard and its options may be gone while this waits. If
          // reading throws a VeltoError, password stays empty and is still delivered below, which
          // ends the wait.
          password = co_await read(id);
        } catch (const VeltoError&) {
        }
        // The guarded pointer turns null when the wizard is deleted, so members are reached only
        // after this check.
        if (!self) co_return;
        self->state_.receiveSavedPassword(password);
        self->refresh();
      });
}

void ConnectionWizard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The folder symbol is a pixmap painted in palette colours and would keep the old ones after a
  // palette change; refresh paints it anew.
  if (event->type() == QEvent::PaletteChange) refresh();
}

void ConnectionWizard::selectProtocol(ProtocolType type) {
  state_.selectProtocol(type);
  refresh();
}

void ConnectionWizard::chooseFolder() {
  // No result leaves the earlier folder in place.
  if (auto folder = folders_.chooseFolder(window(), state_.localFolder)) {
    state_.localFolder = *folder;
    refresh();
  }
}

// Page numbers outside 0 to 2 are clamped, so going back from page 0 asks for -1 and stays on 0.
// refresh must come before focusPage: it brings up the page and enables the fields that may take
// the focus.
void ConnectionWizard::go(int page) {
  state_.page = std::clamp(page, 0, 2);
  refresh();
  focusPage();
}

void ConnectionWizard::focusPage() {
  QWidget* target = nullptr;
  if (state_.page == 0) {
    // The first card is the fallback until a protocol has been chosen; a checked card replaces it.
    target = cards_.front().second;
    for (const auto& [type, button] : cards_)
      if (button->isChecked()) target = button;
  } else if (state_.page == 1) {
    // The first field still to fill in, the one the guided mode points at; the name when all are filled.
    auto empty = [](const std::string& text) { return WizardState::trimmed(text).empty(); };
    // Blanks alone count as empty for host, username and path, while the password is tested
    // untrimmed because spaces can belong to it. Anonymous login passes over username and
    // password, which refresh disables. With host and username filled and the password empty,
    // focus goes to the password.
    if (empty(state_.host))
      target = host_;
    else if (!state_.anonymous && empty(state_.username))
      target = username_;
    else if (!state_.anonymous && state_.password.empty())
      target = password_;
    else if (state_.protocolType == ProtocolType::smb && empty(state_.path))
      target = path_;
    else
      target = name_;
  } else {
    // The folder first, even when one is filled in: a Space meant for the chooser must not connect at once.
    target = choose_;
  }
  focus_ring::giveKeyboardFocus(target);
}

void ConnectionWizard::connectNow() {
  // The check on connecting stops a second attempt from starting while one is running.
  if (!state_.canProceed() || state_.connecting) return;
  // newID_ is a member, so a retry passes the same id as the failed attempt, whose save may
  // already have succeeded.
  auto profile = state_.profile(options_.editing, options_.templateProfile, newID_);
  if (!profile) return;
  const std::string password = state_.passwordToUse();
  // Set before refresh, which then shows the spinner and disables Back and Connect for the
  // duration of the attempt.
  state_.connecting = true;
  state_.error.reset();
  refresh();
  // Not tied to the sheet: closing it lets the attempt finish.
  tasks::spawn([self = QPointer<ConnectionWizard>(this), &model = model_, profile = *profile, password,
                coach = options_.coach]() -> tasks::Async<void> {
    // Stays empty on success and also on cancellation, so a cancelled attempt closes the sheet in
    // the same way. Other standard exceptions become the message shown on the folder page.
    std::optional<std::string> failure;
    try {
      // Saving comes first, so the connection is already in the library if opening it fails.
      co_await model.library().save(profile, password);
      co_await model.open(profile, password);
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
      failure = describeError(error);
    }
    if (!self) co_return;
    if (failure) {
      self->state_.error = failure;
    } else {
      // Closing the sheet may delete the wizard: keep what comes after.
      auto dismiss = self->options_.dismiss;
      auto finished = self->options_.onFinished;
      // In guided mode there is no sheet to dismiss here; what follows is left to onFinished.
      if (!coach && dismiss) dismiss();
      if (finished) finished();
      // Either callback may have deleted the wizard, so the pointer is checked a second time
      // before the state is reset.
      if (!self) co_return;
    }
    self->state_.connecting = false;
    self->refresh();
  });
}

// Writes state_ to the widgets and can be called after any change. Setting widgets can raise
// signals or events that lead back here, and refreshing_ makes those nested calls return at once.
void ConnectionWizard::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  auto set = [](QLineEdit* line, const std::string& value) {
    // setText moves the cursor to the end, even for equal text. Skipping it lets the user type in
    // the middle of a field, since each keystroke runs refresh.
    if (line->text().toStdString() != value) line->setText(QString::fromStdString(value));
  };
  set(name_, state_.name);
  set(host_, state_.host);
  set(port_, state_.port);
  set(username_, state_.username);
  set(password_, state_.password);
  set(path_, state_.path);

  const int page = state_.page;
  for (int i = 0; i < 3; ++i) {
    // The current page's dot is wider, and the dots up to it are highlighted: on page 1 the widths
    // are 16, 34 and 16, with the first two in colour.
    dots_[i]->setFixedWidth(i == page ? 34 : 16);
    dots_[i]->setStyleSheet(i <= page ? "background: palette(highlight); border-radius: 2px;"
                                      : "background: rgba(128, 128, 128, 77); border-radius: 2px;");
  }
  title_->setText(title(page));
  subtitle_->setText(subtitle(page));
  pages_->setCurrentIndex(page);

  // Without a chosen protocol the comparison is false for each card, so none is checked.
  for (const auto& [type, button] : cards_) button->setChecked(state_.protocolType == type);
  // The protocol is optional, so it is tested before it is dereferenced.
  const bool offersAnonymous = state_.protocolType && supportsAnonymous(*state_.protocolType);
  anonymous_->setVisible(offersAnonymous);
  anonymous_->setChecked(state_.anonymous);
  username_->setEnabled(!state_.anonymous);
  password_->setEnabled(!state_.anonymous);
  path_->setPlaceholderText(state_.protocolType == ProtocolType::smb ? tr("Required: /ShareName")
                                                                     : tr("Optional: /public_html"));
  const auto portError = state_.portError();
  portError_->setText(portError ? QString::fromStdString(*portError) : QString());
  portError_->setVisible(portError.has_value());

  // The path is shortened in the middle, which keeps its start and the last folder readable. The
  // width is the label's at this moment, with 120 as the minimum for a label that has no useful
  // width yet.
  folder_->setText(state_.localFolder.empty()
                       ? tr("No folder chosen")
                       : folder_->fontMetrics().elidedText(QString::fromStdString(state_.localFolder), Qt::ElideMiddle,
                                                           std::max(folder_->width(), 120)));
  folder_->setForegroundRole(state_.localFolder.empty() ? QPalette::PlaceholderText : QPalette::WindowText);
  // Drawn in the colours of wherever the wizard shows: the sheet's or the welcome card's.
  folderIcon_->setPixmap(folderSymbol(palette()));
  error_->setText(state_.error ? QString::fromStdString(*state_.error) : QString());
  errorBox_->setVisible(state_.error.has_value());

  spinner_->setVisible(state_.connecting);
  back_->setVisible(page >= 1);
  back_->setEnabled(!state_.connecting);
  // Pages 0 and 1 lead on with Next; page 2 replaces it with Connect.
  next_->setVisible(page <= 1);
  next_->setEnabled(state_.canProceed());
  connect_->setVisible(page == 2);
  connect_->setEnabled(state_.canProceed() && !state_.connecting);

  // What the guided outline needs for one step: the control, an optional hint, and a corner radius
  // to suit the control's shape.
  struct Target {
    QWidget* widget;
    QString hint;
    qreal radius;
  };
  // The position in this table is the step number from coachStep, so the order matters: step 2
  // outlines the username without a hint, step 6 the folder button with one.
  const Target targets[] = {
      {cardsGrid_, tr("Start here: pick your connection type"), 18},
      {host_, {}, 9},
      {username_, {}, 9},
      {password_, {}, 9},
      {path_, {}, 9},
      {next_, {}, 20},
      {choose_, tr("Pick the folder on your computer"), 9},
      {connect_, {}, 20},
  };
  // The table has eight entries, 0 to 7; from 8 on, a null target hides the outline. A target that
  // is not visible yet hides it too, and CoachHighlight points again when that control is shown.
  const int step = state_.coachStep();
  if (step < 8)
    highlight_->point(targets[step].widget, targets[step].hint, targets[step].radius);
  else
    highlight_->point(nullptr, {}, 0);
  // Must be reached on each run that set the flag: an early return above would leave it set and
  // turn later calls into no-ops.
  refreshing_ = false;
}

}  // namespace velto
