#pragma once
#include <QString>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <string>

namespace velto::test {

// Saves a picture of the widget into $VELTO_SCREENSHOTS, when set, for a
// person to look at.
inline void snapshot(QWidget& widget, const std::string& name) {
  QTest::qWait(50);  // children added since the last turn show on the next
  if (const char* folder = std::getenv("VELTO_SCREENSHOTS"))
    widget.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

}  // namespace velto::test
