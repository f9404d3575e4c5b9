#include "shell/UnsavedDocuments.h"

#include <algorithm>

#include "state/app/AppModel.h"
#include "state/session/EditorDocument.h"

namespace velto {

std::vector<std::string> unsavedDocumentNames(AppModel& model) {
  std::vector<std::string> names;
  auto documents = model.unsavedDocuments();
  for (const auto& document : documents) names.push_back(document->item().name);
  // A save under way is not on the server until it ends, changed text or not:
  // a quit would stop it.
  for (const auto& document : model.savesUnderWay())
    if (std::find(documents.begin(), documents.end(), document) == documents.end())
      names.push_back(document->item().name);
  // An edit saved in another application is unsaved until it is on the server.
  for (std::string& name : model.unsavedExternalEdits()) names.push_back(std::move(name));
  return names;
}

}  // namespace velto
