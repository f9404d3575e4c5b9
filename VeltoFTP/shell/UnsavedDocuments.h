#pragma once
#include <string>
#include <vector>

namespace velto {

class AppModel;

// The item names of the model's unsaved editor documents, in tab order.
std::vector<std::string> unsavedDocumentNames(AppModel& model);

}  // namespace velto
