#pragma once
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace velto {

class AppModel;
class EditorDocument;

// What the tab strip shows of an editor tab, and the editor view it holds.
namespace editor_tabs {

// The file's name (not its path).
QString title(const EditorDocument& document);
// The text differs from what was last loaded or saved.
bool isDirty(const EditorDocument& document);
// Calls `changed` on `context` whenever the title or the dirty state may
// have changed.
void watch(EditorDocument& document, QObject* context, std::function<void()> changed);
// The content of a selected editor tab.
QWidget* makeView(AppModel& model, std::shared_ptr<EditorDocument> document, QWidget* parent);

}  // namespace editor_tabs
}  // namespace velto
