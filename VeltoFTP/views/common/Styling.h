#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace velto::styling {

// The text roles the screens use, on top of the widget style's own fonts.
inline void useCaptionFont(QWidget* widget) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  widget->setFont(font);
}

inline void useHeadlineFont(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

inline void useTitleFont(QWidget* widget, qreal scale = 1.5) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setBold(true);
  widget->setFont(font);
}

inline QColor secondaryColor(const QPalette& palette) {
  QColor text = palette.color(QPalette::WindowText);
  text.setAlphaF(0.6);
  return text;
}

inline QColor failureColor() { return QColor(0xd3, 0x2f, 0x2f); }

inline void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// A tool tip that shows `text` as written: Qt takes a tip that looks like
// markup for rich text, so names and messages go in escaped.
inline QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// A label that shows its text as written: names, paths and messages are never rich text.
inline QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

}  // namespace velto::styling
