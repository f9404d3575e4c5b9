#include "state/app/Updates.h"

namespace velto {

#ifdef VELTO_UPDATE_FEED_URL
// Only a build configured with a feed and a key compiles the updater.
std::unique_ptr<UpdateController> makeFeedUpdateController(const UpdateSettings& settings);

UpdateSettings UpdateSettings::ofBuild() { return {VELTO_UPDATE_FEED_URL, VELTO_UPDATE_PUBLIC_KEY}; }
UpdateControllerMaker Updates::buildController() { return makeFeedUpdateController; }
#else
UpdateSettings UpdateSettings::ofBuild() { return {}; }
UpdateControllerMaker Updates::buildController() { return {}; }
#endif

Updates::Updates(Preferences& preferences, const UpdateSettings& settings, const UpdateControllerMaker& maker,
                 QObject* parent)
    : QObject(parent), preferences_(preferences), automaticChecks_(preferences.automaticUpdateChecks()) {
  if (settings.configured() && maker) controller_ = maker(settings);
}

Updates::~Updates() = default;

void Updates::setAutomaticChecks(bool on) {
  bool changed = on != automaticChecks_;
  automaticChecks_ = on;
  if (changed) emit automaticChecksChanged(on);
  preferences_.setBool(PreferenceKey::automaticUpdateChecks, on);
  if (controller_) controller_->setAutomaticallyChecksForUpdates(on);
}

}  // namespace velto
