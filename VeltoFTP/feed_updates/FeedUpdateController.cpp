/*
 * Looks for updates on a timer and on request, and reports the outcome through signals. Both
 * routes meet in check(), which runs at most one task at a time, does the work in the background
 * and then decides what to emit. userWaiting_ records whether somebody asked, and so whether a
 * failure or an up-to-date result is announced.
 */
#include "feed_updates/FeedUpdateController.h"

#include <chrono>
#include <utility>

#include "model/Errors.h"
#include "model/VeltoError.h"
#include "state/stores/AppFolders.h"
#include "state/tasks/Timing.h"

namespace velto {

FeedUpdateController::FeedUpdateController(UpdateSource source, std::string currentVersion,
                                           std::filesystem::path folder, bool automaticChecks, QObject* parent,
                                           std::chrono::milliseconds firstCheck)
    : UpdateController(parent),
      source_(std::move(source)),
      currentVersion_(std::move(currentVersion)),
      folder_(std::move(folder)),
      firstCheck_(firstCheck) {
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The timer starts with the short-term delay firstCheck_; from its first firing on it repeats
    // at the regular period.
    timer_.setInterval(tasks::timing().updateCheckPeriod);
    check();
  });
  setAutomaticallyChecksForUpdates(automaticChecks);
}

FeedUpdateController::~FeedUpdateController() {
  // The task may still resume after this, which is why it tests life before it touches the
  // controller.
  if (running_) running_->cancel();
}

void FeedUpdateController::setAutomaticallyChecksForUpdates(bool on) {
  if (!on) {
    timer_.stop();
  } else if (!timer_.isActive()) {
    timer_.start(firstCheck_);
  }
}

void FeedUpdateController::cancelCheck() {
  timer_.stop();
  // Makes later calls of check() return at once, whether they come from the timer or from the
  // user.
  cancelled_ = true;
  if (running_) running_->cancel();
}

void FeedUpdateController::checkForUpdates() {
  // Set before check(), so that an automatic check already under way also answers this request.
  userWaiting_ = true;
  emit checkStarted();
  check();
}

void FeedUpdateController::check() {
  if (cancelled_) return;
  // A check that runs already answers whoever asked meanwhile.
  if (running_ && !running_->isDone()) return;
  // The task holds copies; it reaches the controller only while it lives.
  running_ = tasks::spawn([this, life = life_.watch(), source = source_, version = currentVersion_,
                           folder = folder_]() -> tasks::Async<void> {
    std::optional<VerifiedUpdate> update;
    std::optional<std::string> failure;
    try {
      auto work = tasks::background([&](std::stop_token stop) {
        std::filesystem::create_directories(folder);
        return checkForUpdate(source, version, folder, stop);
      });
      update = co_await work;
    } catch (const CancellationError&) {
      // A cancelled check ends without any result signal.
      co_return;
    } catch (const VeltoError& error) {
      failure = error.description();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // Has to precede every use of the members and signals below, since the controller may have
    // been destroyed during the wait.
    if (life.ended()) co_return;
    // Reading and clearing in one step lets one request get one answer; the next automatic check
    // is quiet again.
    const bool answer = std::exchange(userWaiting_, false);
    // An update is announced whoever started the check. A failed automatic check, say without a
    // network, emits nothing.
    if (update)
      emit updateReady(QString::fromStdString(update->version), QString::fromStdString(update->file.string()));
    else if (failure && answer)
      emit checkFailed(QString::fromStdString(*failure));
    else if (!failure && answer)
      emit upToDate(QString::fromStdString(version));
  });
}

std::unique_ptr<UpdateController> makeFeedUpdateController(const UpdateSettings& settings) {
  // The folder is only named here; the check creates it before it is used.
  return std::make_unique<FeedUpdateController>(UpdateSource{settings.feedURL, settings.publicKey, {}}, VELTO_VERSION,
                                                AppFolders::data() / "Updates",
                                                Preferences::standard().automaticUpdateChecks());
}

}  // namespace velto
