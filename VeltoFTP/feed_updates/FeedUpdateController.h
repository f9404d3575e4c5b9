#pragma once
// Built only into a program configured with an update feed and key.
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "state/app/Updates.h"
#include "state/tasks/Task.h"
#include "updater/UpdateCheck.h"

namespace velto {

// The updater over the build's feed: checks once a day while automatic checks
// are on (the first `firstCheck` after start) and whenever the user asks; a
// file is offered (`updateReady`) only after its signature checked out. A user
// who asks while an automatic check runs gets that check's answer. Main thread.
class FeedUpdateController : public UpdateController {
  Q_OBJECT
 public:
  FeedUpdateController(UpdateSource source, std::string currentVersion, std::filesystem::path folder,
                       bool automaticChecks, QObject* parent = nullptr,
                       std::chrono::milliseconds firstCheck = std::chrono::minutes(1));
  ~FeedUpdateController() override;

  void checkForUpdates() override;
  void setAutomaticallyChecksForUpdates(bool on) override;
  void cancelCheck() override;
  // A check runs (its work may still be winding down after a cancel).
  bool isChecking() const { return running_ && !running_->isDone(); }

 private:
  void check();

  UpdateSource source_;
  std::string currentVersion_;
  std::filesystem::path folder_;
  std::chrono::milliseconds firstCheck_;
  QTimer timer_;
  // Someone waits for the answer of the check that runs (or starts) now.
  bool userWaiting_ = false;
  bool cancelled_ = false;
  std::optional<tasks::Task<void>> running_;
  tasks::Lifetime life_;
};

// The program's updater over `settings`, in the data folder's "Updates"; the
// shell hands it to `Updates` in a build configured for updates.
std::unique_ptr<UpdateController> makeFeedUpdateController(const UpdateSettings& settings);

}  // namespace velto
