#pragma once
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

namespace velto {

// The highlight behind items that differ after a comparison: the accent
// colour at opacity 0.32.
QColor differenceTint();

// The text on the badge of the copy modified most recently, and its help.
inline constexpr const char* newerChipText = "Newer";
inline constexpr const char* newerChipHelp = "This copy was modified most recently";

// The "Newer" badge: its size in a font, and the badge drawn in a rectangle
// of that size.
QSize newerChipSize(const QFont& base);
void paintNewerChip(QPainter* painter, const QRect& chip, const QPalette& palette, const QFont& base);

// Draws `text` on one line of `rect`, centred vertically and cut with an
// ellipsis when it is wider than the rectangle. A text that fits (most names)
// is shaped once, as a whole line, and drawn from that shaping.
void paintTextLine(QPainter* painter, const QRect& rect, const QString& text, const QFont& font,
                   Qt::Alignment horizontal = Qt::AlignLeft);

// The text field that replaces an item's name while it is renamed in place.
// Return commits the text as it stands (unchanged too: the owner decides);
// Escape cancels; losing the focus does neither, the field stays until its
// owner removes it.
class RenameField : public QLineEdit {
  Q_OBJECT
 public:
  RenameField(const QString& name, std::function<void(const QString&)> onCommit, std::function<void()> onCancel,
              QWidget* parent = nullptr);

  // Where the user left the cursor and selection in the field this one
  // replaces; shown, it takes them instead of selecting the whole name.
  struct Editing {
    int cursor = 0;
    int selectionStart = -1;
    int selectionLength = 0;
  };
  Editing editing() const;
  void resume(Editing editing) { resume_ = editing; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void(const QString&)> onCommit_;
  std::function<void()> onCancel_;
  bool focusedOnce_ = false;
  std::optional<Editing> resume_;
};

// Draws a pane table's cells: the difference band across the whole row, the
// icon (18 x 18) and name, the "Newer" badge, sizes and dates in the
// secondary colour, hidden items faded to 0.55.
class FileRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static constexpr int iconSize = 18;
  static constexpr int spacing = 6;
  static constexpr int leftInset = 6;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Where the badge of a Name cell is drawn (empty when it has none).
  QRect newerChipRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

}  // namespace velto
