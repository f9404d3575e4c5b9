#pragma once
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <string>

namespace velto::test {

// Chooses the entry with `text` as a user would (the picker's activated signal).
inline bool pick(QComboBox* combo, const QString& text) {
  const int index = combo->findText(text);
  if (index < 0) return false;
  combo->setCurrentIndex(index);
  emit combo->activated(index);
  return true;
}

inline QMenu* shownMenu() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible()) return menu;
  return nullptr;
}

// With VELTO_SCREENSHOT_DIR set, saves what `widget` draws as <dir>/<name>.png, to be looked at.
inline void screenshot(QWidget* widget, const std::string& name) {
  const char* dir = std::getenv("VELTO_SCREENSHOT_DIR");
  if (!dir || !*dir || !widget) return;
  QApplication::processEvents();  // children added since the last turn show on the next
  widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

}  // namespace velto::test
