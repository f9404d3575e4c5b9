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
// tool buttons, text fields and text areas); lists keep the style's own focus frame.
QStyle* makeStyle();

// Draws the ring for `target` from a layer of its own just above it, for a control whose own drawing leaves no
// place for it: a list (its viewport moves its pixels as it scrolls) or a button drawn by a style sheet. The
// ring runs along the edge `outset` outside the control's (0: its own edge, inside it), rounded by `radius`.
void attach(QWidget* target, qreal radius, int outset = 0);

// Gives `widget` the focus for the keyboard, with the ring a Tab would show: for a page or screen that opens on
// the control its keys act on.
void giveKeyboardFocus(QWidget* widget);

}  // namespace velto::focus_ring
