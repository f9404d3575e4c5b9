#include "views/compare/DiffView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "model/Errors.h"
#include "views/Icons.h"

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

QString textOf(const std::optional<std::string>& line) { return line ? QString::fromStdString(*line) : QString(); }

// Draws a row as two halves, each with its number and its wrapped text. The
// font is monospaced, so a line's height follows from its length alone and
// no row needs laying out before it is drawn.
class DiffRowDelegate : public QStyledItemDelegate {
 public:
  DiffRowDelegate(const DiffRowsModel& model, QFont font, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), font_(std::move(font)), metrics_(font_) {}

  int textWidth(int rowWidth) const {
    return std::max(metrics_.horizontalAdvance('M'), (rowWidth - 1) / 2 - 2 * sidePadding - numberWidth - spacing);
  }
  int linesFor(const std::optional<std::string>& text, int width) const {
    if (!text || text->empty()) return 1;
    const int perLine = std::max(1, width / std::max(1, metrics_.horizontalAdvance('M')));
    const int length = static_cast<int>(QString::fromStdString(*text).size());
    return (length + perLine - 1) / perLine;
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& row = model_.row(index.row());
    const int width = textWidth(option.rect.width() > 0 ? option.rect.width() : 860);
    const int lines = std::max(linesFor(row.left, width), linesFor(row.right, width));
    return {option.rect.width(), lines * metrics_.lineSpacing() + 2};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& row = model_.row(index.row());
    using Kind = DiffRow::Kind;
    const QRect r = option.rect;
    const int half = (r.width() - 1) / 2;
    const QColor primary = option.palette.color(QPalette::Text);
    auto drawHalf = [&](QRect area, const std::optional<int64_t>& number, const std::optional<std::string>& text,
                        std::optional<QColor> tint) {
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
      painter->setPen(primary);
      painter->drawText(inner.adjusted(numberWidth + spacing, 0, 0, 0),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, textOf(text));
    };
    painter->save();
    painter->setFont(font_);
    const bool leftTinted = row.kind == Kind::changed || row.kind == Kind::leftOnly;
    const bool rightTinted = row.kind == Kind::changed || row.kind == Kind::rightOnly;
    drawHalf(QRect(r.left(), r.top(), half, r.height()), row.leftNumber, row.left,
             leftTinted ? std::optional(QColor(Qt::red)) : std::nullopt);
    painter->fillRect(QRect(r.left() + half, r.top(), 1, r.height()), option.palette.color(QPalette::Mid));
    drawHalf(QRect(r.left() + half + 1, r.top(), r.width() - half - 1, r.height()), row.rightNumber, row.right,
             rightTinted ? std::optional(QColor(0x2e, 0xa0, 0x43)) : std::nullopt);
    if (option.state & QStyle::State_Selected) {
      QColor selection = option.palette.color(QPalette::Highlight);
      selection.setAlphaF(0.25);
      painter->fillRect(r, selection);
    }
    painter->restore();
  }

 private:
  const DiffRowsModel& model_;
  QFont font_;
  QFontMetrics metrics_;
};

QLabel* headline(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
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

  errorPage_ = new QWidget(body_);
  auto* error = new QVBoxLayout(errorPage_);
  error->addStretch(1);
  auto* errorIcon = new QLabel(errorPage_);
  errorIcon->setPixmap(icons::symbol("doc.questionmark").pixmap(48, 48));
  error->addWidget(errorIcon, 0, Qt::AlignHCenter);
  auto* errorTitle = new QLabel(tr("Can't Show Changes"), errorPage_);
  QFont big = errorTitle->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.4);
  errorTitle->setFont(big);
  error->addWidget(errorTitle, 0, Qt::AlignHCenter);
  errorText_ = new QLabel(errorPage_);
  errorText_->setTextFormat(Qt::PlainText);
  errorText_->setWordWrap(true);
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setForegroundRole(QPalette::PlaceholderText);
  error->addWidget(errorText_);
  error->addStretch(1);
  body_->addWidget(errorPage_);

  rowsView_ = new QListView(body_);
  model_ = new DiffRowsModel(rowsView_);
  rowsView_->setModel(model_);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  rowsView_->setItemDelegate(new DiffRowDelegate(*model_, mono, rowsView_));
  rowsView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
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
  errorText_->setText(message);
  body_->setCurrentWidget(errorPage_);
}

QString DiffView::selectedText() const {
  auto selected = rowsView_->selectionModel()->selectedIndexes();
  std::sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) { return a.row() < b.row(); });
  QStringList lines;
  for (const auto& index : selected) {
    const auto& row = model_->row(index.row());
    lines << textOf(row.left) + "\t" + textOf(row.right);
  }
  return lines.join("\n");
}

bool DiffView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rowsView_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    QApplication::clipboard()->setText(selectedText());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace velto
