#pragma once
#include <QTimer>
#include <QWidget>

namespace velto {

// A small indeterminate spinner that marks work in progress in a row.
class BusySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit BusySpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace velto
