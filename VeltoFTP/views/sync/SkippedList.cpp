#include "views/sync/SkippedList.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/common/Styling.h"

namespace velto {

SkippedList::SkippedList(SyncProfile profile, QWidget* parent) : QWidget(parent), profile_(std::move(profile)) {
  setFixedWidth(460);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(10);

  auto* heading = styling::plainLabel("Skipped Files");
  styling::useHeadlineFont(heading);
  layout->addWidget(heading);

  auto* explanation = styling::plainLabel(
      "These changed on both sides, or the side to keep couldn't be determined. Neither copy was touched.");
  explanation->setWordWrap(true);
  explanation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  styling::setTextColor(explanation, styling::secondaryColor(palette()));
  layout->addWidget(explanation);

  list_ = new QListWidget;
  list_->setObjectName("skippedPaths");
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list_->setFixedHeight(220);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  // QListWidgetItem draws its text as it is; nothing in it is markup.
  // A path that couldn't be read says why on a line of its own.
  for (const std::string& path : profile_.skipped) {
    QString text = QString::fromStdString(path);
    if (auto reason = profile_.skippedReasons.find(path); reason != profile_.skippedReasons.end())
      text += QStringLiteral("\n    ") + QString::fromStdString(reason->second);
    list_->addItem(text);
  }
  layout->addWidget(list_);

  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  auto* done = new QPushButton("Done");
  done->setObjectName("done");
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &SkippedList::dismissed);
  bar->addWidget(done);
  layout->addLayout(bar);
}

void SkippedList::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      emit dismissed();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace velto
