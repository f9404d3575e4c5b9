#pragma once
// Built only into a program configured with an update feed and key.
#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "state/app/Updates.h"
#include "state/tasks/Task.h"
#include "updater/UpdateCheck.h"

namespace velto {

// The updater over the build's feed: checks once a day while automatic checks
// are on (the first a minute after start) and whenever the user asks; a file
// is offered (`updateReady`) only after its signature checked out. Main thread.
class FeedUpdateController : public QObject, public UpdateController {
  Q_OBJECT
 public:
  FeedUpdateController(UpdateSource source, std::string currentVersion, std::filesystem::path folder,
                       bool automaticChecks, QObject* parent = nullptr);
  ~FeedUpdateController() override;

  void checkForUpdates() override { check(true); }
  void setAutomaticallyChecksForUpdates(bool on) override;

 signals:
  // A verified update file, ready to install.
  void updateReady(const QString& version, const QString& file);
  // Answers to a check the user asked for; automatic checks stay silent.
  void upToDate();
  void checkFailed(const QString& message);

 private:
  void check(bool byUser);

  UpdateSource source_;
  std::string currentVersion_;
  std::filesystem::path folder_;
  QTimer timer_;
  std::optional<tasks::Task<void>> running_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace velto
