#include "views/compare/DiffView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "model/Errors.h"
#include "views/Icons.h"
#include "views/common/EmojiText.h"
#include "views/common/FocusRing.h"
#include "views/common/Styling.h"

namespace velto {

// The rows of a diff, one list item each, read in place.
class DiffRowsModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(const std::vector<DiffRow>* rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }
  const DiffRow& row(int index) const { return (*rows_)[index]; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() || !rows_ ? 0 : static_cast<int>(rows_->size());
  }
  QVariant data(const QModelIndex&, int) const override { return {}; }

 private:
  const std::vector<DiffRow>* rows_ = nullptr;
};

namespace {

constexpr int numberWidth = 44;
constexpr int spacing = 8;
constexpr int sidePadding = 6;
static_assert(DiffView::textInset == sidePadding + numberWidth + spacing);

QString textOf(const std::optional<std::string>& line) { return line ? QString::fromStdString(*line) : QString(); }

const std::optional<std::string>& sideText(const DiffRow& row, int side) { return side == 0 ? row.left : row.right; }

// Plain ASCII without tabs or control characters: drawn by the line font
// alone, so its width on one line is known without laying it out.
bool isPlainAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

}  // namespace

// Draws a row as two halves, each with its number and its wrapped text, and
// measures it the same way: the text is laid out with the fonts that really
// draw it (CJK, emoji and other scripts fall back to fonts of other widths
// and heights), so a row is exactly as tall as its longer half needs.
class DiffRowDelegate : public QStyledItemDelegate {
 public:
  DiffRowDelegate(const DiffRowsModel& model, const DiffView::TextSelection& selection, QListView* view, QFont font)
      : QStyledItemDelegate(view),
        model_(model),
        selection_(selection),
        view_(view),
        font_(std::move(font)),
        metrics_(font_) {
    // A line of the line font alone: the least every line of text gets.
    QTextLayout one(QStringLiteral("M"), font_);
    one.beginLayout();
    QTextLine line = one.createLine();
    line.setLineWidth(1000);
    one.endLayout();
    textAscent_ = line.ascent();
    textDescent_ = line.height() - line.ascent();
    lineHeight_ = line.height();
    const QFontMetricsF exact(font_);
    for (char c = 0x20; c < 0x7F; ++c) widestAscii_ = std::max(widestAscii_, exact.horizontalAdvance(QChar(c)));
  }

  // The width of a half's text in a row `rowWidth` wide.
  static int textWidth(int rowWidth, int side) {
    const int half = (rowWidth - 1) / 2;
    const int width = side == 0 ? half : rowWidth - half - 1;
    return std::max(1, width - DiffView::textInset - sidePadding);
  }
  static int textLeft(const QRect& row, int side) {
    return row.left() + (side == 0 ? 0 : (row.width() - 1) / 2 + 1) + DiffView::textInset;
  }
  int rowWidth() const { return view_->viewport()->width(); }

  // Lays `layout` out in lines of `width`, one under the other; returns the
  // height. Emoji sequences are shaped whole, so measuring, hit testing and
  // drawing all see the glyphs that show. Each line is as tall as the
  // tallest of its fonts above and below their shared baseline, and never
  // lower than a line of the line font, on whose baseline it stands: a line
  // of emoji alone is laid out in the emoji font, whose ascent and descent
  // are smaller than the text's and than the number's beside it. `bottoms`,
  // when given, receives where each line's band ends.
  qreal layOut(QTextLayout& layout, int width, std::vector<qreal>* bottoms = nullptr) const {
    layout.setFormats(emojiFormats(layout.text()));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      const qreal above = std::max(line.ascent(), textAscent_);
      const qreal below = std::max(line.height() - line.ascent(), textDescent_);
      line.setPosition(QPointF(0, y + above - line.ascent()));
      y += above + below;
      if (bottoms) bottoms->push_back(y);
    }
    layout.endLayout();
    return y;
  }

  qreal textHeight(const QString& text, int width) const {
    if (text.isEmpty()) return lineHeight_;
    if (isPlainAscii(text)) {
      // Most lines are shorter than the width even at the widest character's
      // advance: one line, known without shaping the text.
      if (static_cast<qreal>(text.size()) * widestAscii_ < width) return lineHeight_;
      if (metrics_.horizontalAdvance(text) < width) return lineHeight_;
    }
    QTextLayout layout(text, font_);
    return layOut(layout, width);
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const auto& row = model_.row(index.row());
    const int width = rowWidth();
    const qreal height =
        std::max(textHeight(textOf(row.left), textWidth(width, 0)), textHeight(textOf(row.right), textWidth(width, 1)));
    return {width, static_cast<int>(std::ceil(height)) + 2};
  }

  // The text offset nearest to `point` in the half `side` of the row `index`.
  int offsetAt(const QModelIndex& index, int side, QPoint point) const {
    const QString text = textOf(sideText(model_.row(index.row()), side));
    if (text.isEmpty()) return 0;
    const QRect rect = view_->visualRect(index);
    QTextLayout layout(text, font_);
    std::vector<qreal> bottoms;
    layOut(layout, textWidth(rect.width(), side), &bottoms);
    const qreal x = point.x() - textLeft(rect, side);
    const qreal y = point.y() - rect.top() - 1;
    for (int i = 0; i < layout.lineCount(); ++i)
      if (y < bottoms[i] || i == layout.lineCount() - 1) return layout.lineAt(i).xToCursor(x);
    return 0;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& row = model_.row(index.row());
    using Kind = DiffRow::Kind;
    const QRect r = option.rect;
    const int half = (r.width() - 1) / 2;
    const QColor primary = option.palette.color(QPalette::Text);
    auto drawHalf = [&](QRect area, int side, const std::optional<int64_t>& number,
                        const std::optional<std::string>& text, std::optional<QColor> tint) {
      QColor fill;
      if (!text) {
        fill = primary;
        fill.setAlphaF(0.04);
      } else if (tint) {
        fill = *tint;
        fill.setAlphaF(0.18);
      }
      if (fill.isValid()) painter->fillRect(area, fill);
      QRect inner = area.adjusted(sidePadding, 1, -sidePadding, -1);
      QColor tertiary = primary;
      tertiary.setAlphaF(0.35);
      painter->setPen(tertiary);
      painter->drawText(QRect(inner.left(), inner.top(), numberWidth, inner.height()), Qt::AlignRight | Qt::AlignTop,
                        number ? QString::number(*number) : QString());
      if (!text) return;
      painter->setPen(primary);
      QTextLayout layout(textOf(text), font_);
      layOut(layout, textWidth(r.width(), side));
      QList<QTextLayout::FormatRange> selected;
      if (auto range = selection_.rangeIn(index.row(), side, layout.text().size())) {
        QTextLayout::FormatRange format;
        format.start = range->first;
        format.length = range->second - range->first;
        format.format.setBackground(option.palette.brush(QPalette::Highlight));
        format.format.setForeground(option.palette.brush(QPalette::HighlightedText));
        selected << format;
      }
      layout.draw(painter, QPointF(textLeft(r, side), inner.top()), selected);
    };
    painter->save();
    painter->setFont(font_);
    const bool leftTinted = row.kind == Kind::changed || row.kind == Kind::leftOnly;
    const bool rightTinted = row.kind == Kind::changed || row.kind == Kind::rightOnly;
    drawHalf(QRect(r.left(), r.top(), half, r.height()), 0, row.leftNumber, row.left,
             leftTinted ? std::optional(QColor(Qt::red)) : std::nullopt);
    painter->fillRect(QRect(r.left() + half, r.top(), 1, r.height()), option.palette.color(QPalette::Mid));
    drawHalf(QRect(r.left() + half + 1, r.top(), r.width() - half - 1, r.height()), 1, row.rightNumber, row.right,
             rightTinted ? std::optional(QColor(0x2e, 0xa0, 0x43)) : std::nullopt);
    painter->restore();
  }

 private:
  const DiffRowsModel& model_;
  const DiffView::TextSelection& selection_;
  QListView* view_;
  QFont font_;
  QFontMetrics metrics_;
  qreal lineHeight_ = 0;
  qreal textAscent_ = 0;  // of a line of the line font alone
  qreal textDescent_ = 0;
  qreal widestAscii_ = 0;  // the largest advance of a plain ASCII character
};

std::optional<std::pair<int, int>> DiffView::TextSelection::rangeIn(int row, int inSide, qsizetype length) const {
  if (!active || inSide != side) return std::nullopt;
  const auto [from, to] = std::minmax(anchor, cursor);
  if (row < from.first || row > to.first) return std::nullopt;
  const int start = row == from.first ? from.second : 0;
  const int end = row == to.first ? to.second : static_cast<int>(length);
  if (end <= start) return std::nullopt;
  return std::pair(start, end);
}

namespace {

QLabel* headline(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  styling::useHeadlineFont(label);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

DiffView::DiffView(QString leftTitle, QString rightTitle, Loader load, QWidget* parent)
    : Sheet(parent), load_(std::move(load)) {
  setWindowModality(Qt::WindowModal);
  setMinimumSize(860, 540);
  // As much of the window as the sheet may take: long lines and files need it.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  header->setSpacing(0);
  leftTitle_ = headline(this);
  leftTitle_->setText(leftTitle);
  rightTitle_ = headline(this);
  rightTitle_->setText(rightTitle);
  header->addWidget(leftTitle_, 1);
  header->addWidget(rightTitle_, 1);
  layout->addLayout(header);
  auto divider = [this] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
  };
  layout->addWidget(divider());

  body_ = new QStackedWidget(this);
  loadingPage_ = new QWidget(body_);
  auto* loading = new QVBoxLayout(loadingPage_);
  loading->addStretch(1);
  auto* spinner = new QProgressBar(loadingPage_);
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(200);
  spinner->setTextVisible(false);
  loading->addWidget(spinner, 0, Qt::AlignHCenter);
  auto* loadingText = new QLabel(tr("Loading both files…"), loadingPage_);
  loading->addWidget(loadingText, 0, Qt::AlignHCenter);
  loading->addStretch(1);
  body_->addWidget(loadingPage_);

  errorPage_ = new StatePage(body_);
  errorPage_->setSymbol(icons::symbol("doc.questionmark"));
  errorPage_->setTitle(tr("Can't Show Changes"));
  body_->addWidget(errorPage_);

  rowsView_ = new QListView(body_);
  model_ = new DiffRowsModel(rowsView_);
  rowsView_->setModel(model_);
  delegate_ = new DiffRowDelegate(*model_, selection_, rowsView_, lineFont());
  rowsView_->setItemDelegate(delegate_);
  // Text is selected within the lines of one side, not as whole rows.
  rowsView_->setSelectionMode(QAbstractItemView::NoSelection);
  rowsView_->viewport()->setCursor(Qt::IBeamCursor);
  rowsView_->viewport()->installEventFilter(this);
  rowsView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  rowsView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rowsView_->setResizeMode(QListView::Adjust);
  // Rows are measured in batches between turns of the event loop, so a long
  // diff opens without one long pause.
  rowsView_->setLayoutMode(QListView::Batched);
  rowsView_->setBatchSize(500);
  rowsView_->setFrameShape(QFrame::NoFrame);
  rowsView_->installEventFilter(this);
  body_->addWidget(rowsView_);
  // The rows take the focus (the keys scroll them and copy the selected text): the ring shows it.
  focus_ring::attach(rowsView_, 4);
  layout->addWidget(body_, 1);

  layout->addWidget(divider());
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(12, 12, 12, 12);
  count_ = new QLabel(this);
  count_->setForegroundRole(QPalette::PlaceholderText);
  count_->hide();
  footer->addWidget(count_);
  footer->addStretch(1);
  done_ = new QPushButton(tr("Done"), this);
  done_->setDefault(true);
  footer->addWidget(done_);
  layout->addLayout(footer);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
}

DiffView::~DiffView() {
  if (loading_) loading_->cancel();
}

DiffView::Display DiffView::display() const {
  if (message_) return Display::error;
  if (rows_) return Display::rows;
  return Display::loading;
}

int64_t DiffView::changedLineCount() const {
  if (!rows_) return 0;
  return std::count_if(rows_->begin(), rows_->end(),
                       [](const DiffRow& row) { return row.kind != DiffRow::Kind::same; });
}

QFont DiffView::lineFont() {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  return mono;
}

QString DiffView::countText(int64_t changed) {
  if (changed == 0) return QStringLiteral("No differences in the text");
  return QString::number(changed) + (changed == 1 ? " line differs" : " lines differ");
}

void DiffView::showEvent(QShowEvent* event) {
  Sheet::showEvent(event);
  if (loading_ || !load_) return;
  // Runs once per presentation; the sheet's end cancels it.
  // A result that comes after the sheet is gone is dropped.
  loading_ = tasks::spawn([self = QPointer<DiffView>(this), load = load_]() -> tasks::Async<void> {
    try {
      auto rows = co_await load();
      if (self) self->showRows(std::move(rows));
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
      if (self) self->showError(QString::fromStdString(describeError(error)));
    }
  });
}

void DiffView::done(int result) {
  if (loading_) loading_->cancel();
  QDialog::done(result);
}

void DiffView::showRows(std::vector<DiffRow> rows) {
  rows_ = std::move(rows);
  model_->setRows(&*rows_);
  count_->setText(countText(changedLineCount()));
  count_->show();
  body_->setCurrentWidget(rowsView_);
}

void DiffView::showError(const QString& message) {
  message_ = message;
  errorPage_->setMessage(message);
  body_->setCurrentWidget(errorPage_);
}

QString DiffView::selectedText() const {
  if (!selection_.active || !rows_) return {};
  const auto [from, to] = std::minmax(selection_.anchor, selection_.cursor);
  QStringList lines;
  for (int index = from.first; index <= to.first && index < static_cast<int>(rows_->size()); ++index) {
    const auto& text = sideText((*rows_)[index], selection_.side);
    if (!text) continue;  // no line on this side
    const QString line = QString::fromStdString(*text);
    const auto range = selection_.rangeIn(index, selection_.side, line.size());
    lines << (range ? line.mid(range->first, range->second - range->first) : QString());
  }
  if (from == to) return {};
  return lines.join(u'\n');
}

std::pair<int, int> DiffView::positionAt(QPoint point) const {
  const int count = model_->rowCount();
  if (count == 0) return {0, 0};
  QModelIndex index = rowsView_->indexAt(QPoint(0, point.y()));
  if (!index.isValid()) {
    // Above the first row or below the last: the start or the end of the text.
    const QModelIndex last = model_->index(count - 1, 0);
    if (point.y() >= rowsView_->visualRect(last).bottom()) {
      const auto& text = sideText(model_->row(count - 1), selection_.side);
      return {count - 1, text ? static_cast<int>(QString::fromStdString(*text).size()) : 0};
    }
    return {0, 0};
  }
  return {index.row(), delegate_->offsetAt(index, selection_.side, point)};
}

void DiffView::publishSelection() {
  rowsView_->viewport()->update();
  // X11 and Wayland users paste the selection with the middle button.
  if (QApplication::clipboard()->supportsSelection() && !selectedText().isEmpty())
    QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

bool DiffView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rowsView_->viewport() && rows_) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        if (mouse->button() != Qt::LeftButton) break;
        rowsView_->setFocus(Qt::MouseFocusReason);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = rowsView_->indexAt(QPoint(0, at.y()));
        const QRect rect = index.isValid() ? rowsView_->visualRect(index) : rowsView_->viewport()->rect();
        selection_.side = at.x() < rect.left() + (rect.width() - 1) / 2 ? 0 : 1;
        selection_.active = true;
        selection_.anchor = selection_.cursor = positionAt(at);
        if (event->type() == QEvent::MouseButtonDblClick && index.isValid()) {
          // A double click takes the whole line of that side.
          const auto& text = sideText(model_->row(index.row()), selection_.side);
          selection_.anchor = {index.row(), 0};
          selection_.cursor = {index.row(), text ? static_cast<int>(QString::fromStdString(*text).size()) : 0};
          publishSelection();
        } else {
          dragging_ = true;
          rowsView_->viewport()->update();
        }
        return true;
      }
      case QEvent::MouseMove:
        if (!dragging_) break;
        {
          QPoint at = mouse->position().toPoint();
          // Dragging past the top or the bottom scrolls on.
          auto* bar = rowsView_->verticalScrollBar();
          if (at.y() < 0) bar->setValue(bar->value() + at.y());
          if (at.y() > rowsView_->viewport()->height())
            bar->setValue(bar->value() + at.y() - rowsView_->viewport()->height());
          selection_.cursor = positionAt(at);
          rowsView_->viewport()->update();
        }
        return true;
      case QEvent::MouseButtonRelease:
        if (!dragging_ || mouse->button() != Qt::LeftButton) break;
        dragging_ = false;
        selection_.cursor = positionAt(mouse->position().toPoint());
        publishSelection();
        return true;
      default:
        break;
    }
  }
  if (watched == rowsView_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool copy = key->matches(QKeySequence::Copy);
    const bool all = key->matches(QKeySequence::SelectAll);
    if (copy || all) {
      // Taken before any window shortcut of the same keys.
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
      }
      if (all && rows_ && !rows_->empty()) {
        const auto& text = sideText(rows_->back(), selection_.side);
        selection_.active = true;
        selection_.anchor = {0, 0};
        selection_.cursor = {static_cast<int>(rows_->size()) - 1,
                             text ? static_cast<int>(QString::fromStdString(*text).size()) : 0};
        publishSelection();
      }
      if (copy && !selectedText().isEmpty()) QApplication::clipboard()->setText(selectedText());
      return true;
    }
  }
  return Sheet::eventFilter(watched, event);
}

}  // namespace velto
