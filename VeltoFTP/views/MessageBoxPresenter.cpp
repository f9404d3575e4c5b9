#include "views/MessageBoxPresenter.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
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
