#pragma once
#include <QString>
#include <QWidget>

namespace velto {

// One line of plain text that is shortened with "…" where it does not fit
// (at the head, the middle or the end), so that the part that matters of a
// long path stays visible. The full text shows as its tool tip.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  // What is drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
  QString text_;
};

}  // namespace velto
