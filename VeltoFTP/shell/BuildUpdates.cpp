#include "shell/BuildUpdates.h"

#ifdef VELTO_UPDATE_FEED_URL
// Only a build configured with a feed and a key links the updater.
#include "feed_updates/FeedUpdateController.h"
#endif

namespace velto {

#ifdef VELTO_UPDATE_FEED_URL
UpdateSettings buildUpdateSettings() { return {VELTO_UPDATE_FEED_URL, VELTO_UPDATE_PUBLIC_KEY}; }
UpdateControllerMaker buildUpdateController() { return makeFeedUpdateController; }
#else
UpdateSettings buildUpdateSettings() { return {}; }
UpdateControllerMaker buildUpdateController() { return {}; }
#endif

}  // namespace velto
