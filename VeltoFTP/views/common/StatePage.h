#pragma once
#include <QIcon>
#include <QPalette>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velto {

// A page that stands in for content that is missing or failed: a symbol, a
// bold title and a message, centred one above the other. Widgets added with
// `addWidget` (a button, say) go under the message.
class StatePage : public QWidget {
  Q_OBJECT
 public:
  explicit StatePage(QWidget* parent = nullptr);

  void setSymbol(const QIcon& icon);
  void setTitle(const QString& title);
  // How much larger than the widget's font the title is.
  void setTitleScale(qreal scale);
  // The message is plain text, wrapped to the page's width.
  void setMessage(const QString& message);
  // Muted (the placeholder colour) unless told otherwise.
  void setMessageRole(QPalette::ColorRole role);
  void addWidget(QWidget* widget);

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }

 private:
  QVBoxLayout* column_;
  QLabel* symbol_;
  QLabel* title_;
  QLabel* message_;
};

}  // namespace velto
