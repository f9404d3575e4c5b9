#include "views/workspace/EditorTabs.h"

#include <QWidget>

#include "state/session/EditorDocument.h"
#include "views/editor/EditorView.h"

namespace velto::editor_tabs {

QString title(const EditorDocument& document) { return QString::fromStdString(document.item().name); }

bool isDirty(const EditorDocument& document) { return document.isDirty(); }

void watch(EditorDocument& document, QObject* context, std::function<void()> changed) {
  QObject::connect(&document, &EditorDocument::dirtyChanged, context, changed);
}

// The editor view plugs in here; until then a selected editor tab shows an
// empty area under the strip.
QWidget* makeView(AppModel&, std::shared_ptr<EditorDocument> document, QWidget* parent) {
  return new EditorView(std::move(document), parent);
}

}  // namespace velto::editor_tabs
