#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace velto {

// The pulsing cyan outline (and optional hint below) around the one control
// the guided first run points at. Drawn over the control's window; it never
// takes a click.
class CoachHighlight : public QWidget {
  Q_OBJECT
 public:
  explicit CoachHighlight(QWidget* overlayParent);

  // Shows the outline around `target` (nothing for null) with the hint, if any.
  void point(QWidget* target, const QString& hint, qreal radius);
  QWidget* target() const { return target_; }
  QLabel* hintBubble() const { return hint_; }
  // 0 dim ... 1 bright.
  qreal pulse() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QPointer<QWidget> target_;
  qreal radius_ = 9;
  QLabel* hint_;
  QVariantAnimation* pulse_;
};

}  // namespace velto
