#pragma once
#include <QColor>
#include <QPixmap>

namespace velto {

// The few symbols the screens draw themselves, so that they look the same
// with any icon theme (or none, as on the offscreen platform).
enum class Symbol {
  arrowUpCircle,
  arrowDownCircle,
  arrowUpArrowDownCircle,
  plus,
  circlingArrows,
  gear,
  splitPanes,
  paintbrush,
};

// A square pixmap of `size` device-independent pixels, drawn in `color`.
QPixmap symbolPixmap(Symbol symbol, int size, const QColor& color, qreal devicePixelRatio = 2.0);

}  // namespace velto
