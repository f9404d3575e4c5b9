#pragma once
#include <memory>

#include "views/common/Sheet.h"

class QPlainTextEdit;
class QPushButton;

namespace velto {

class ConnectionSession;
class Preferences;

// The sheet that edits the ignore rules a tab's comparison uses: those of all
// connections and those of the tab's saved connection. Nothing is written
// before Save.
class IgnoreRulesView : public Sheet {
  Q_OBJECT
 public:
  IgnoreRulesView(std::shared_ptr<ConnectionSession> session, Preferences& preferences, QWidget* parent = nullptr);

  QPlainTextEdit* globalRules() const { return global_; }
  QPlainTextEdit* connectionRules() const { return connection_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void save();

  std::shared_ptr<ConnectionSession> session_;
  Preferences& preferences_;
  QPlainTextEdit* global_;
  QPlainTextEdit* connection_;
  QPushButton* save_;
  QPushButton* cancel_;
  bool readConnectionRules_ = false;
};

}  // namespace velto
