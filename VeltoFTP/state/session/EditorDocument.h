#pragma once
#include <QObject>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/FileItem.h"
#include "model/Uuid.h"
#include "state/screen/AlertPresenter.h"
#include "state/tasks/Task.h"

namespace velto {

class FilePane;

// The model behind one editor tab: a text file of a pane, read and written
// whole through that pane's client by way of a private scratch copy. The text
// is kept exactly as read (line ends included); only the editor view converts
// line ends. Main thread only; always owned through a std::shared_ptr (the
// tab list, and its own tasks while they run).
class EditorDocument : public QObject, public std::enable_shared_from_this<EditorDocument> {
  Q_OBJECT
 public:
  enum class Encoding { utf8, latin1 };

  // The texts the document shows.
  static constexpr std::string_view binaryMessage = "This looks like a binary file, so it can't be edited as text.";
  static constexpr std::string_view encodingMessage = "This text contains characters the file's encoding can't store.";
  // How many leading bytes the binary test looks at.
  static constexpr size_t binaryProbe = 8192;

  // A document for `item` as listed in `pane`: it keeps the pane's client
  // and holds the pane weakly. `alerts` shows the save failures and the close
  // question; without one they are not shown (a close question then keeps
  // the tab).
  EditorDocument(FileItem item, const std::shared_ptr<FilePane>& pane, std::shared_ptr<AlertPresenter> alerts = {});

  const Uuid& id() const { return id_; }
  const FileItem& item() const { return item_; }
  const std::shared_ptr<FileSystemClient>& client() const { return client_; }
  bool isRemote() const { return isRemote_; }
  // The pane to reload after a save; nothing once it is gone.
  std::shared_ptr<FilePane> pane() const { return pane_.lock(); }
  // UTF-8, whatever the file's encoding.
  const std::string& text() const { return text_; }
  const std::string& savedText() const { return savedText_; }
  Encoding encoding() const { return encoding_; }
  bool isLoading() const { return isLoading_; }
  bool isSaving() const { return isSaving_; }
  // Why the file can't be opened; set only by the load, never cleared.
  const std::optional<std::string>& error() const { return error_; }
  // Loaded, and the text differs from the text last loaded or saved.
  bool isDirty() const { return !isLoading_ && text_ != savedText_; }

  // Written by the editor on every change.
  void setText(std::string text);

  // Fetches the file into `text` and `savedText`, or sets `error`. Started
  // once, right after the document is made.
  tasks::Async<void> load();
  // Writing an edited file back, in both editors, is one upload through the
  // client the file was read with (ServerReplace::upload, which keeps all the
  // file is), then a reload of its pane. Who saves decides how it runs:
  //  - a save the user makes and waits on (this editor's Save) is a direct
  //    call: its own spinner and alert, nothing in the tab's queue, and it
  //    still goes through after the connection tab has closed;
  //  - a save noticed in another application (the external editor's watch,
  //    ConnectionSession::openInExternalEditor) is a queued job of the tab,
  //    "Saving" and the name: its row shows it and its failure, it waits for
  //    the tab's other jobs, and a closed tab takes none.
  // Uploads the text as it is when the save starts; true when uploaded.
  // Refused (false, nothing shown) while a save or the load runs and after
  // a failed load; any other failure shows the save-failure alert.
  tasks::Async<bool> save();
  // Stops the save under way (a quit the user allowed): the upload ends as a
  // cancelled one does, its part file removed, and no failure is shown.
  void cancelSave();
  // The documents whose save is under way, their tabs open or closed.
  static std::vector<std::shared_ptr<EditorDocument>> savesUnderWay();

  // True when the tab may close now. A dirty document asks "Save", "Don't
  // Save" or "Cancel"; "Save" starts a save and keeps the tab open.
  tasks::Async<bool> confirmClose();
  // Shows "“name” couldn't be saved." with `reason` and returns at once.
  void presentSaveFailure(const std::string& reason);

  // The binary test: a zero byte among the first binaryProbe bytes.
  static bool looksBinary(std::string_view data);
  // The file's bytes as UTF-8 text and the encoding they were read in: UTF-8
  // when valid, else ISO Latin 1 (every byte the character of that code).
  static std::pair<std::string, Encoding> decode(std::string_view data);
  // The text's bytes in `encoding`; nothing when a character can't be stored.
  static std::optional<std::string> encode(std::string_view text, Encoding encoding);

 signals:
  void paneChanged();
  void textChanged();
  void savedTextChanged();
  void encodingChanged();
  void isLoadingChanged();
  void isSavingChanged();
  void errorChanged();
  // isDirty changed (follows text, savedText and isLoading).
  void dirtyChanged();

 private:
  void setSavedText(std::string text);
  void setEncoding(Encoding encoding);
  void setLoading(bool loading);
  void setSaving(bool saving);
  void setError(std::string error);
  // Runs a change and emits dirtyChanged when it changed isDirty.
  template <typename Change>
  void trackingDirty(Change&& change);

  const Uuid id_;
  const FileItem item_;
  const std::shared_ptr<FileSystemClient> client_;
  const bool isRemote_;
  const std::shared_ptr<AlertPresenter> alerts_;
  std::weak_ptr<FilePane> pane_;
  std::string text_;
  std::string savedText_;
  Encoding encoding_ = Encoding::utf8;
  bool isLoading_ = true;
  bool isSaving_ = false;
  // The save under way's own stop, which cancelSave requests.
  std::shared_ptr<std::stop_source> saveStop_;
  bool stoppedForQuit_ = false;
  std::optional<std::string> error_;
};

}  // namespace velto
