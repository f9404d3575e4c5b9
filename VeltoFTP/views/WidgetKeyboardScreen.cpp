#include "views/WidgetKeyboardScreen.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "views/common/Sheet.h"

namespace velto {

namespace {

// Sees each key press before the widget it is meant for. A press that a
// widget ignores travels to its parents and passes here again; the handler
// then gives the same answer, since nothing changed in between.
class KeyDownFilter : public QObject {
 public:
  explicit KeyDownFilter(KeyboardScreen::KeyDownHandler handler) : handler_(std::move(handler)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) return handler_(static_cast<QKeyEvent*>(event)->key());
    return QObject::eventFilter(watched, event);
  }

 private:
  KeyboardScreen::KeyDownHandler handler_;
};

}  // namespace

// Destroying the filter removes it from the application.
std::unique_ptr<QObject> WidgetKeyboardScreen::monitorKeyDown(KeyDownHandler handler) {
  return std::make_unique<KeyDownFilter>(std::move(handler));
}

bool WidgetKeyboardScreen::isEditingText() const {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
      qobject_cast<QAbstractSpinBox*>(focus))
    return true;
  auto* combo = qobject_cast<QComboBox*>(focus);
  return combo && combo->isEditable();
}

bool WidgetKeyboardScreen::isSheetActive() const {
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return true;
  QWidget* active = QApplication::activeWindow();
  if (Sheet::isShownOver(active)) return true;
  return active && qobject_cast<QDialog*>(active) && active->parentWidget();
}

}  // namespace velto
