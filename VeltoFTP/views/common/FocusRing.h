#pragma once
#include <QRectF>

class QPainter;
class QStyle;
class QWidget;

namespace velto::focus_ring {

// The ring's line width; controls that draw their own shape leave this much room around it.
constexpr qreal width = 2.0;

// Whether `widget` shows the keyboard focus now: it has it, and the keyboard moved it in its window (a click
// shows none, as everywhere on the desktop).
bool shows(const QWidget* widget);

// The ring in the accent colour of `widget`'s palette along `shape` (a rounded rectangle of `radius`).
void draw(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius);

// The application's style with that ring on every standard control that takes the focus (buttons, check boxes,
// tool buttons); text fields and lists keep the style's own focus frame.
QStyle* makeStyle();

}  // namespace velto::focus_ring
