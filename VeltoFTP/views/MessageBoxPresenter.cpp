#include "views/MessageBoxPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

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

// QMessageBox shows its informative text in automatic format, which would
// render markup (and open links) coming from servers and files.
void makePlain(QMessageBox& box) {
  for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
    if (auto* label = box.findChild<QLabel*>(name)) {
      label->setTextFormat(Qt::PlainText);
      label->setOpenExternalLinks(false);
    }
}

}  // namespace

tasks::Async<int> MessageBoxPresenter::present(Alert alert) {
  if (alert.buttons.empty()) alert.buttons.push_back("OK");
  QWidget* window = QApplication::activeWindow();
  if (!window) window = mainWindow_.data();
  if (window) window = window->window();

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

  if (window) {
    box->open();  // window-modal on `window`
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
  co_return co_await answer;
}

}  // namespace velto
