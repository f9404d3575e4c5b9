#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "state/stores/Preferences.h"

namespace velto {

// What a build says about updates: the address of the update feed and the
// public key that signs the updates. A default build sets neither.
struct UpdateSettings {
  std::string feedURL;
  std::string publicKey;

  // An updater exists only when both are set.
  bool configured() const { return !feedURL.empty() && !publicKey.empty(); }
};

// The updater behind "Check for Updates…": present only in a build
// configured for updates. Its signals feed the updater's own interface (the
// widgets layer): a check the user asked for is answered with exactly one of
// updateReady, upToDate or checkFailed; an automatic check speaks only when it
// found a verified update.
class UpdateController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // A check the user asked for; checkStarted comes at once.
  virtual void checkForUpdates() = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  // The application quits: a check under way stops at once and answers
  // nothing, and no automatic check starts any more.
  virtual void cancelCheck() {}

 signals:
  void checkStarted();
  // A downloaded update whose signature checked out; nothing has run it.
  void updateReady(const QString& version, const QString& file);
  // The running version `version` is the newest.
  void upToDate(const QString& version);
  void checkFailed(const QString& message);
};

using UpdateControllerMaker = std::function<std::unique_ptr<UpdateController>(const UpdateSettings&)>;

// The application's one wrapper of the updater: the controller when the build
// is configured for updates, and the automatic-checks switch, stored in the
// preferences under the updater's own key. The settings and the maker come
// from the caller (the program's are the shell's `buildUpdateSettings` and
// `buildUpdateController`), so that this library never links the updater.
// Main thread only.
class Updates : public QObject {
  Q_OBJECT
 public:
  // Reads the automatic-checks preference (a stored Boolean, else true) and
  // makes the controller with `maker` when `settings` are configured; it is
  // not told the preference, which the updater reads itself.
  Updates(Preferences& preferences, const UpdateSettings& settings, const UpdateControllerMaker& maker,
          QObject* parent = nullptr);
  ~Updates() override;

  // Nothing in a build that is not configured for updates; never changes.
  UpdateController* controller() const { return controller_.get(); }

  bool automaticChecks() const { return automaticChecks_; }
  // Notifies only on a change, but always stores the value and passes it to
  // the controller.
  void setAutomaticChecks(bool on);

 signals:
  void automaticChecksChanged(bool on);

 private:
  Preferences& preferences_;
  std::unique_ptr<UpdateController> controller_;
  bool automaticChecks_;
};

}  // namespace velto
