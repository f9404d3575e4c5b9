#pragma once
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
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

// What a tool tip shows of `tip`: rich text when it looks like markup, as Qt decides.
inline QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// Whether the top line that `label` draws is `line`: the ink of its first
// line of text against that of a label of the same font, width and margins
// that holds `line` alone at its top.
inline bool drawsFirst(QLabel* label, const QString& line) {
  QLabel reference;
  reference.setFont(label->font());
  reference.setPalette(label->palette());
  reference.setTextFormat(Qt::PlainText);
  reference.setWordWrap(true);
  reference.setAlignment(Qt::AlignLeft | Qt::AlignTop);
  reference.setContentsMargins(label->contentsMargins());
  reference.setMargin(label->margin());
  reference.setIndent(label->indent());
  reference.setText(line);
  reference.resize(label->size());
  auto ink = [&](QWidget* widget) {
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int rows = std::min(image.height(), label->contentsRect().top() + label->fontMetrics().lineSpacing());
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    QImage mask(image.width(), rows, QImage::Format_Mono);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < image.width(); ++x) mask.setPixel(x, y, image.pixel(x, y) != background ? 1 : 0);
    return mask;
  };
  return ink(label) == ink(&reference);
}

}  // namespace velto::test
