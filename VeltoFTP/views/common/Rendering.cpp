#include "views/common/Rendering.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include "state/tasks/MainThread.h"
#include "views/common/Sheet.h"

namespace velto {

void prepareRendering(qreal ratio) {
  // A fill taller than about a hundred lines is split across Qt's global thread pool. Its threads start,
  // and set up their memory, with the first such fill (about 4 ms of a sheet's first frame), and again
  // after half a minute idle: they start here, from a thread of our own pool, and are kept.
  QThreadPool::globalInstance()->setExpiryTimeout(-1);
  tasks::runInPool([ratio] {
    QImage image(64, 1024, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 80));
    painter.end();
    Sheet::prepareShadow(ratio);
  });
}

}  // namespace velto
