#include "shell/UnsavedDocuments.h"

#include "state/app/AppModel.h"
#include "state/session/EditorDocument.h"

namespace velto {

std::vector<std::string> unsavedDocumentNames(AppModel& model) {
  // The same documents as AppModel::unsavedDocuments(): loaded, and changed since the last save.
  std::vector<std::string> names;
  for (const auto& tab : model.tabs())
    if (auto document = tab.document(); document && (*document)->isDirty()) names.push_back((*document)->item().name);
  return names;
}

}  // namespace velto
