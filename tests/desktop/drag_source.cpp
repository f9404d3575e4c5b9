// Another application for the drag and drop tests: a window at a known place with two areas to drag from.
//
//   velto_drag_source X Y FILE...
//
// The window is 420 x 240 with its top-left corner at X,Y. A press and a move on "Files" (left half of the
// top row) drags the files' URLs; on "Text" (right half) a plain text. The strip at the bottom accepts no
// drop, so that a drag released there is cancelled. Prints "drag: ACTION" when a drag of its own ends.
#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

// A labelled area that starts a drag of what `make` returns once the pointer moves far enough with the
// left button held.
class DragArea : public QLabel {
 public:
  DragArea(const QString& text, std::function<std::unique_ptr<QMimeData>()> make)
      : QLabel(text), make_(std::move(make)) {
    setAlignment(Qt::AlignCenter);
    setFrameStyle(QFrame::Box);
    setMinimumSize(200, 160);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) pressed_ = event->position().toPoint();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || !pressed_) return;
    if ((event->position().toPoint() - *pressed_).manhattanLength() < QApplication::startDragDistance()) return;
    pressed_.reset();
    auto* drag = new QDrag(this);  // owned by this widget; Qt deletes it after exec
    drag->setMimeData(make_().release());
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    const char* name = action == Qt::CopyAction   ? "copy"
                       : action == Qt::MoveAction ? "move"
                       : action == Qt::LinkAction ? "link"
                                                  : "ignore";
    std::printf("drag: %s\n", name);
    std::fflush(stdout);
  }
  void mouseReleaseEvent(QMouseEvent*) override { pressed_.reset(); }

 private:
  std::function<std::unique_ptr<QMimeData>()> make_;
  std::optional<QPoint> pressed_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  bool xOk = false, yOk = false;
  const int x = args.size() > 2 ? args[1].toInt(&xOk) : 0;
  const int y = args.size() > 2 ? args[2].toInt(&yOk) : 0;
  if (!xOk || !yOk) {
    std::fprintf(stderr, "usage: velto_drag_source X Y FILE...\n");
    return 2;
  }
  QList<QUrl> urls;
  for (qsizetype i = 3; i < args.size(); ++i) urls.append(QUrl::fromLocalFile(args[i]));

  QWidget window;
  window.setWindowTitle("Drag Source");
  auto* files = new DragArea("Files", [urls] {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
  });
  auto* text = new DragArea("Text", [] {
    auto data = std::make_unique<QMimeData>();
    data->setText("hello from another program");
    return data;
  });
  auto* row = new QHBoxLayout;
  row->addWidget(files);
  row->addWidget(text);
  auto* empty = new QLabel("No drop here");
  empty->setAlignment(Qt::AlignCenter);
  auto* column = new QVBoxLayout(&window);
  column->addLayout(row);
  column->addWidget(empty);
  window.setFixedSize(420, 240);
  window.move(x, y);
  window.show();
  return app.exec();
}
