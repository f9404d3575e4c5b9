#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

namespace velto::styling {

// The text roles the screens use, on top of the widget style's own fonts.

// `base` at `scale` times its size, in `weight` when one is given.
inline QFont scaledFont(const QFont& base, qreal scale, std::optional<QFont::Weight> weight = std::nullopt) {
  QFont font = base;
  if (scale != 1.0) font.setPointSizeF(base.pointSizeF() * scale);
  if (weight) font.setWeight(*weight);
  return font;
}

inline QFont captionFont(const QFont& base) { return scaledFont(base, 0.85); }

inline QFont headlineFont(const QFont& base) { return scaledFont(base, 1.0, QFont::Bold); }

inline QFont titleFont(const QFont& base, qreal scale = 1.5) { return scaledFont(base, scale, QFont::Bold); }

inline void useCaptionFont(QWidget* widget) { widget->setFont(captionFont(widget->font())); }

inline void useHeadlineFont(QWidget* widget) { widget->setFont(headlineFont(widget->font())); }

inline void useTitleFont(QWidget* widget, qreal scale = 1.5) { widget->setFont(titleFont(widget->font(), scale)); }

inline QColor secondaryColor(const QPalette& palette) {
  QColor text = palette.color(QPalette::WindowText);
  text.setAlphaF(0.6);
  return text;
}

// WCAG's contrast ratio of two colours.
inline qreal contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const qreal la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The prominent look of a page's main button: filled with the accent colour, its text in whichever of the
// highlighted-text colour and near-black reads better on it; a disabled one keeps the plain look.
inline void makeProminent(QWidget* button) {
  QPalette palette = button->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    const QColor accent = palette.color(group, QPalette::Highlight);
    QColor text = palette.color(group, QPalette::HighlightedText);
    const QColor dark(0x1c, 0x1c, 0x1e);
    if (contrastRatio(dark, accent) > contrastRatio(text, accent)) text = dark;
    palette.setColor(group, QPalette::Button, accent);
    palette.setColor(group, QPalette::ButtonText, text);
  }
  button->setPalette(palette);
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
