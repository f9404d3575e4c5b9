#pragma once
#include <QDialog>
#include <QPointer>

namespace velto {

// A sheet: one framed card centred over its window, which it dims and holds
// still while it shows. It lives inside the window rather than as a window of
// its own, so that it covers what lies under it on any window manager (and on
// Wayland, where a program cannot place its windows). While it shows, the rest
// of the window takes no clicks, focus or shortcuts. A sheet whose owner
// goes away goes with it. Without an owner it is an ordinary dialog window.
//
// The card takes the content's own size; a content whose size policy expands
// fills the window less a margin in that direction.
class Sheet : public QDialog {
  Q_OBJECT
 public:
  explicit Sheet(QWidget* owner);
  ~Sheet() override;

  // The dimmed layer under the card, as large as the window; none without an owner.
  QWidget* scrim() const;
  // The card in the coordinates of its window.
  QRect cardGeometry() const;
  // Whether a sheet shows over the window of `widget`.
  static bool isShownOver(const QWidget* widget);
  // Draws the cards' shadow for `ratio` ahead of the first sheet; any thread.
  static void prepareShadow(qreal ratio);

  static constexpr int cornerRadius = 12;
  // Room kept between an expanding card and the window's edges.
  static constexpr int windowMargin = 36;
  // How much of what lies under a sheet still shows through its scrim.
  static constexpr qreal dimming = 0.42;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void place();
  bool blocksShortcut(QObject* receiver) const;

  QPointer<QWidget> scrim_;
  QPointer<QWidget> previousFocus_;
  bool placing_ = false;
};

}  // namespace velto
