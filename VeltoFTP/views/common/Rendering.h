#pragma once
#include <QtGlobal>

namespace velto {

// Starts, on the pool thread, what the window's first large repaints would otherwise pay for on the main
// thread: the threads Qt splits large fills across, and the sheets' shadow at `ratio`. Once, at start-up.
void prepareRendering(qreal ratio);

}  // namespace velto
