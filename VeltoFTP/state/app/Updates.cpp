/*
 * Carries the automatic-checks switch from memory to the preferences and to the controller, if one
 * was made.
 */
#include "state/app/Updates.h"

namespace velto {

Updates::Updates(Preferences& preferences, const UpdateSettings& settings, const UpdateControllerMaker& maker,
                 QObject* parent)
    : QObject(parent), preferences_(preferences), automaticChecks_(preferences.automaticUpdateChecks()) {
  // Calling an empty maker would throw std::bad_function_call; testing it leaves controller_ null
  // instead.
  if (settings.configured() && maker) controller_ = maker(settings);
}

Updates::~Updates() = default;

void Updates::setAutomaticChecks(bool on) {
  bool changed = on != automaticChecks_;
  automaticChecks_ = on;
  // Directly connected slots run here, before the preference is stored.
  if (changed) emit automaticChecksChanged(on);
  preferences_.setBool(PreferenceKey::automaticUpdateChecks, on);
  if (controller_) controller_->setAutomaticallyChecksForUpdates(on);
}

}  // namespace velto
