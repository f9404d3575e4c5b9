#pragma once
#include <string>
#include <vector>

namespace velto {

class AppModel;

// The item names of the model's unsaved editor documents, in tab order, then
// those of the documents whose save is still under way, then those of the
// server files edited in another application whose last save is not on the
// server yet.
std::vector<std::string> unsavedDocumentNames(AppModel& model);

}  // namespace velto
