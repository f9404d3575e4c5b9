/*
 * Asks what to do when a transfer meets items that already exist at its destination. The
 * constructor builds a title, a caption, a View Changes button if files are among the clashes, and
 * one button for each answer. An answer is passed to the session's transfers, which resolve the
 * conflict; View Changes only emits a signal. The full texts are kept beside the labels so that
 * every resize can cut them anew.
 */
#include "views/transfers/ConflictPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "state/session/ConnectionSession.h"
#include "state/session/FilePane.h"
#include "views/Icons.h"
#include "views/common/Styling.h"

namespace velto {

namespace {

// A conflict without a destination reads as being on this computer.
QString place(const TransferConflict& conflict) {
  return conflict.destination && conflict.destination->isRemote() ? QStringLiteral("on the server")
                                                                  : QStringLiteral("on this computer");
}

// Folders are left out, as only files can be compared. The count decides the form of View Changes:
// no button, a plain button or a menu.
std::vector<FileItem> clashingFiles(const TransferConflict& conflict) {
  std::vector<FileItem> files;
  for (const auto& item : conflict.clashes)
    if (!item.isDirectory) files.push_back(item);
  return files;
}

// Menu texts show names as they are: "&" would otherwise mark a mnemonic.
QString menuText(const std::string& name) { return QString::fromStdString(name).replace('&', "&&"); }

}  // namespace

// One clash is named; otherwise the items are counted, as in "3 items already exist on the
// server."
QString ConflictPrompt::title(const TransferConflict& conflict) {
  if (conflict.clashes.size() == 1)
    return QString::fromUtf8("\u201C") + QString::fromStdString(conflict.clashes.front().name) +
           QString::fromUtf8("\u201D already exists ") + place(conflict) + ".";
  return QString::number(conflict.clashes.size()) + " items already exist " + place(conflict) + ".";
}

// With one clash the title has already named it, so a hint about folders stands here. Several are
// listed as "a.txt, b.txt".
QString ConflictPrompt::caption(const TransferConflict& conflict) {
  if (conflict.clashes.size() == 1) return QStringLiteral("Overwriting a folder merges into it.");
  QStringList names;
  for (const auto& item : conflict.clashes) names << QString::fromStdString(item.name);
  return names.join(", ");
}

ConflictPrompt::ConflictPrompt(TransferConflict conflict, std::weak_ptr<ConnectionSession> session, QWidget* parent)
    : QWidget(parent), conflict_(std::move(conflict)), session_(std::move(session)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 4);
  row->setSpacing(8);

  auto* warning = new QLabel(this);
  QPixmap pixmap = icons::symbol("exclamationmark.triangle.fill").pixmap(16, 16);
  // SourceIn keeps the symbol's transparency and replaces its colour. A null pixmap can't be
  // painted on, so it is passed over.
  if (!pixmap.isNull()) {
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), QColor(0xe5, 0xa5, 0x0a));
  }
  warning->setPixmap(pixmap);
  row->addWidget(warning);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  title_ = new QLabel(title(conflict_), this);
  title_->setTextFormat(Qt::PlainText);
  // Kept because elideCaption() overwrites the label's text with the cut one.
  fullTitle_ = title_->text();
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_->setMinimumWidth(40);
  texts->addWidget(title_);
  caption_ = new QLabel(this);
  caption_->setTextFormat(Qt::PlainText);
  caption_->setForegroundRole(QPalette::PlaceholderText);
  styling::useCaptionFont(caption_);
  // One line cut at its end: the label must not ask for the caption's width.
  caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  caption_->setMinimumWidth(40);
  fullCaption_ = caption(conflict_);
  texts->addWidget(caption_);
  row->addLayout(texts, 1);

  const auto files = clashingFiles(conflict_);
  if (!files.empty()) {
    viewChanges_ = new QToolButton(this);
    viewChanges_->setText(tr("View Changes"));
    if (files.size() == 1) {
      viewChanges_->setToolTip(tr("Compare the two files side by side before choosing"));
      // The file is captured by value, since `files` ends with the constructor and the click comes
      // later.
      connect(viewChanges_, &QToolButton::clicked, this,
              [this, file = files.front()] { emit viewChangesRequested(file); });
    } else {
      auto* menu = new QMenu(viewChanges_);
      // The menu stops at viewChangesLimit entries; files beyond that are not offered.
      for (size_t i = 0; i < files.size() && i < viewChangesLimit; ++i)
        menu->addAction(menuText(files[i].name), this, [this, file = files[i]] { emit viewChangesRequested(file); });
      viewChanges_->setMenu(menu);
      // A click opens the menu at once; with several files the button has no action of its own.
      viewChanges_->setPopupMode(QToolButton::InstantPopup);
    }
    row->addWidget(viewChanges_);
  }

  struct Answer {
    ConflictChoice choice;
    const char* text;
    const char* help;
  };
  const Answer answers[] = {
      {ConflictChoice::cancel, "Cancel", "Don't transfer anything"},
      {ConflictChoice::skip, "Skip", "Transfer only the items that don't already exist"},
      {ConflictChoice::overwrite, "Overwrite", "Replace what's at the destination"},
      {ConflictChoice::createNew, "Create New", "Keep both by giving the transferred items new names"},
  };
  for (const auto& answer : answers) {
    auto* button = new QPushButton(tr(answer.text), this);
    button->setToolTip(tr(answer.help));
    // In a dialog, push buttons take Enter when focused unless this is off. Create New, which
    // keeps both items, is the one default.
    button->setAutoDefault(false);
    if (answer.choice == ConflictChoice::createNew) button->setDefault(true);
    connect(button, &QPushButton::clicked, this, [this, choice = answer.choice] {
      // Resolving removes this prompt: take what it needs first.
      auto session = session_.lock();
      TransferConflict conflict = conflict_;
      // The copies and the locked session last through the call even though the prompt goes away,
      // so nothing of the prompt may be used after it. If the session has already ended, the click
      // does nothing.
      if (session) session->transfers().resolve(conflict, choice);
    });
    // The choice's numeric value is the index, and answer() looks the button up in the same way.
    answers_[static_cast<int>(answer.choice)] = button;
    row->addWidget(button);
  }
  // Gives the caption its first text. The widths are not final yet, so resizeEvent() cuts again.
  elideCaption();
}

QPushButton* ConflictPrompt::answer(ConflictChoice choice) const { return answers_[static_cast<int>(choice)]; }

void ConflictPrompt::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elideCaption();
}

// Cuts from the full texts, so a wider prompt brings back words that were cut before. Widths under
// 40, as before the first layout, count as 40, the labels' minimum.
void ConflictPrompt::elideCaption() {
  title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, std::max(title_->width(), 40)));
  caption_->setText(caption_->fontMetrics().elidedText(fullCaption_, Qt::ElideRight, std::max(caption_->width(), 40)));
}

}  // namespace velto
