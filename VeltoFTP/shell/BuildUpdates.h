#pragma once
#include "state/app/Updates.h"

namespace velto {

// What this build was configured with for updates: the feed's address and the
// key that signs the updates (both empty by default).
UpdateSettings buildUpdateSettings();

// The updater the build carries: nothing in a default build, which holds no
// update code at all.
UpdateControllerMaker buildUpdateController();

}  // namespace velto
