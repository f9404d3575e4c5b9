#include "views/MessageBoxPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <cmath>
#include <set>
#include <stop_token>

namespace velto {

namespace {

QMessageBox::Icon iconFor(Alert::Style style) {
  switch (style) {
    case Alert::Style::informational:
      return QMessageBox::Information;
    case Alert::Style::warning:
      return QMessageBox::Warning;
    case Alert::Style::critical:
      return QMessageBox::Critical;
  }
  return QMessageBox::Warning;
}

// Swallows the keys meant for `box` (presses, releases and the shortcuts they
// would trigger) until it has been on screen for `delay` ms, and the repeats
// of a key held down since then, so that no key pressed before the user could
// read the box answers it. Clicks are never held back. Owned by the box.
class EarlyKeyGuard : public QObject {
 public:
  EarlyKeyGuard(QWidget* box, int delay) : QObject(box), box_(box), delay_(delay) { qApp->installEventFilter(this); }
  ~EarlyKeyGuard() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Paint:
        if (watched == box_ && !shown_.isValid()) shown_.start();
        return false;
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != box_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool early = !shown_.isValid() || shown_.elapsed() < delay_;
    const bool swallowed = early || (key->isAutoRepeat() && held_.contains(key->key()));
    if (event->type() == QEvent::ShortcutOverride) {
      if (!swallowed) return false;
      // Taken by the box, so that no shortcut fires; the press that follows is swallowed below.
      key->accept();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      if (!swallowed) return false;
      held_.insert(key->key());
      return true;
    }
    // A release ends a held key; one of a key pressed in time passes.
    if (!held_.contains(key->key())) return false;
    if (!key->isAutoRepeat()) held_.erase(key->key());
    return true;
  }

 private:
  QWidget* box_;
  int delay_;
  QElapsedTimer shown_;
  std::set<int> held_;
};

// Keeps `fingerprint` in `label` from wrapping inside one of its groups (the
// parts between colons): the label is never narrower than the widest stretch
// between two places where a line may end after a colon. The line breaker
// alone would end one after a "/" of an SSH key's hash, and never between
// "SHA256:" and the hash.
void keepGroupsWhole(QLabel& label, const std::string& fingerprint) {
  const QString text = QString::fromStdString(fingerprint);
  const QFontMetricsF metrics(label.font());
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  int start = 0;
  qreal widest = 0;
  for (int at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary()) {
    if (at < text.size() && text[at - 1] != u':') continue;
    widest = std::max(widest, metrics.horizontalAdvance(text.mid(start, at - start)));
    start = at;
  }
  const QMargins margins = label.contentsMargins();
  label.setMinimumWidth(static_cast<int>(std::ceil(widest)) + margins.left() + margins.right() + 2 * label.margin() +
                        2);
}

}  // namespace

void makePlain(QMessageBox& box) {
  for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
    if (auto* label = box.findChild<QLabel*>(name)) {
      label->setTextFormat(Qt::PlainText);
      label->setOpenExternalLinks(false);
    }
}

QWidget* MessageBoxPresenter::window() const {
  QWidget* window = QApplication::activeWindow();
  if (!window) window = mainWindow_.data();
  return window ? window->window() : nullptr;
}

tasks::Async<int> MessageBoxPresenter::present(Alert alert) { return show(std::move(alert), false); }

tasks::Async<int> MessageBoxPresenter::ask(Alert alert) { return show(std::move(alert), true); }

tasks::Async<int> MessageBoxPresenter::show(Alert alert, bool applicationModal) {
  if (alert.buttons.empty()) alert.buttons.push_back("OK");
  QWidget* window = this->window();

  // Qt owns the box: deleted when it closes (WA_DeleteOnClose), and with its
  // window when that goes first.
  auto* box = new QMessageBox(window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setIcon(iconFor(alert.style));
  box->setText(QString::fromStdString(alert.message));
  if (!alert.informative.empty()) box->setInformativeText(QString::fromStdString(alert.informative));
  makePlain(*box);
  if (!alert.fingerprint.empty())
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) keepGroupsWhole(*label, alert.fingerprint);
  if (alert.ignoresEarlyKeys) new EarlyKeyGuard(box, earlyKeysMs);

  std::vector<QPushButton*> buttons;
  for (const auto& title : alert.buttons) {
    auto role = title == "Cancel" ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
    buttons.push_back(box->addButton(QString::fromStdString(title), role));
  }
  box->setDefaultButton(buttons.front());
  if (auto escape = alert.escapeButton())
    box->setEscapeButton(buttons[*escape]);
  else
    box->setEscapeButton(static_cast<QAbstractButton*>(nullptr));

  tasks::Completion<int> answer;
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answer] {
    int code = AlertPresenter::noButton;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box->clickedButton() == buttons[i]) code = AlertPresenter::firstButton + static_cast<int>(i);
    answer.complete(code);
    box->deleteLater();
  });
  QObject::connect(box, &QObject::destroyed, [answer] { answer.complete(AlertPresenter::noButton); });

  if (window && !applicationModal) {
    box->open();  // window-modal on `window`
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
  // A question whose asker gave it up closes, answered with no button.
  std::stop_token stop = co_await tasks::currentStopToken();
  std::stop_callback closeOnStop(stop, [box = QPointer<QMessageBox>(box)] {
    QMetaObject::invokeMethod(
        qApp,
        [box] {
          if (box) box->reject();
        },
        Qt::QueuedConnection);
  });
  co_return co_await answer;
}

}  // namespace velto

namespace velto {

// QInputDialog: the message (and informative text) over the field, the first
// button as its accepting button and the second as Cancel.
tasks::Async<AlertPresenter::TextAnswer> MessageBoxPresenter::askForText(Alert alert, std::string text) {
  auto* dialog = new QInputDialog(window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setInputMode(QInputDialog::TextInput);
  std::string label = alert.message;
  if (!alert.informative.empty()) label += "\n\n" + alert.informative;
  dialog->setLabelText(QString::fromStdString(label));
  for (auto* shown : dialog->findChildren<QLabel*>()) shown->setTextFormat(Qt::PlainText);
  dialog->setTextValue(QString::fromStdString(text));
  if (!alert.buttons.empty()) dialog->setOkButtonText(QString::fromStdString(alert.buttons[0]));
  if (alert.buttons.size() > 1) dialog->setCancelButtonText(QString::fromStdString(alert.buttons[1]));
  dialog->setWindowModality(Qt::ApplicationModal);

  tasks::Completion<TextAnswer> answer;
  QObject::connect(dialog, &QInputDialog::finished, dialog, [dialog, answer](int result) {
    int button = result == QDialog::Accepted ? AlertPresenter::firstButton : AlertPresenter::firstButton + 1;
    answer.complete(TextAnswer{button, dialog->textValue().toStdString()});
    dialog->deleteLater();
  });
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer.complete(TextAnswer{}); });
  dialog->show();
  co_return co_await answer;
}

}  // namespace velto
