#include "shell/UnsavedDocuments.h"

#include "state/app/AppModel.h"
#include "state/session/EditorDocument.h"

namespace velto {

std::vector<std::string> unsavedDocumentNames(AppModel& model) {
  std::vector<std::string> names;
  for (const auto& document : model.unsavedDocuments()) names.push_back(document->item().name);
  // An edit saved in another application is unsaved until it is on the server.
  for (std::string& name : model.unsavedExternalEdits()) names.push_back(std::move(name));
  return names;
}

}  // namespace velto
