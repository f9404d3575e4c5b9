#include "state/session/EditorDocument.h"

#include <cstring>
#include <utility>

#include "clients/TemporaryFolder.h"
#include "engines/transfer/ServerReplace.h"
#include "model/Errors.h"
#include "model/Text.h"
#include "state/session/FilePane.h"
#include "state/session/ScratchIo.h"

namespace velto {

namespace {

// What the background half of a load hands back.
struct Loaded {
  bool binary = false;
  std::string text;
  EditorDocument::Encoding encoding = EditorDocument::Encoding::utf8;
};

// Main thread only, as the documents are.
std::vector<std::weak_ptr<EditorDocument>>& savingDocuments() {
  static std::vector<std::weak_ptr<EditorDocument>> documents;
  return documents;
}

}  // namespace

std::vector<std::shared_ptr<EditorDocument>> EditorDocument::savesUnderWay() {
  auto& saving = savingDocuments();
  std::vector<std::shared_ptr<EditorDocument>> documents;
  for (const auto& weak : saving)
    if (auto document = weak.lock(); document && document->isSaving()) documents.push_back(std::move(document));
  std::erase_if(saving, [](const auto& weak) {
    auto document = weak.lock();
    return !document || !document->isSaving();
  });
  return documents;
}

void EditorDocument::cancelSave() {
  if (!isSaving_ || !saveStop_) return;
  stoppedForQuit_ = true;
  saveStop_->request_stop();
}

EditorDocument::EditorDocument(FileItem item, const std::shared_ptr<FilePane>& pane,
                               std::shared_ptr<AlertPresenter> alerts)
    : item_(std::move(item)),
      client_(pane->client()),
      isRemote_(pane->isRemote()),
      alerts_(std::move(alerts)),
      pane_(pane) {
  // The pane reads as absent from the moment it goes.
  connect(pane.get(), &QObject::destroyed, this, &EditorDocument::paneChanged);
}

template <typename Change>
void EditorDocument::trackingDirty(Change&& change) {
  bool before = isDirty();
  change();
  if (isDirty() != before) emit dirtyChanged();
}

void EditorDocument::setText(std::string text) {
  if (text == text_) return;
  trackingDirty([&] { text_ = std::move(text); });
  emit textChanged();
}

void EditorDocument::setSavedText(std::string text) {
  if (text == savedText_) return;
  trackingDirty([&] { savedText_ = std::move(text); });
  emit savedTextChanged();
}

void EditorDocument::setEncoding(Encoding encoding) {
  if (encoding == encoding_) return;
  encoding_ = encoding;
  emit encodingChanged();
}

void EditorDocument::setLoading(bool loading) {
  if (loading == isLoading_) return;
  trackingDirty([&] { isLoading_ = loading; });
  emit isLoadingChanged();
}

void EditorDocument::setSaving(bool saving) {
  if (saving == isSaving_) return;
  isSaving_ = saving;
  emit isSavingChanged();
}

void EditorDocument::setError(std::string error) {
  if (error_ == error) return;
  error_ = std::move(error);
  emit errorChanged();
}

bool EditorDocument::looksBinary(std::string_view data) {
  return std::memchr(data.data(), 0, std::min(data.size(), binaryProbe)) != nullptr;
}

std::pair<std::string, EditorDocument::Encoding> EditorDocument::decode(std::string_view data) {
  if (isValidUtf8(data)) return {std::string(data), Encoding::utf8};
  std::string text;
  text.reserve(data.size() + data.size() / 4);
  for (unsigned char byte : data) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return {std::move(text), Encoding::latin1};
}

std::optional<std::string> EditorDocument::encode(std::string_view text, Encoding encoding) {
  if (!isValidUtf8(text)) return std::nullopt;
  if (encoding == Encoding::utf8) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bytes.push_back(static_cast<char>(lead));
    } else if ((lead & 0xE0) == 0xC0) {
      // Valid UTF-8: a two-byte form, whose values from U+0080 to U+07FF
      // fit in one byte only up to U+00FF (leads 0xC2 and 0xC3).
      if (lead > 0xC3) return std::nullopt;
      auto trail = static_cast<unsigned char>(text[++i]);
      bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (trail & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

tasks::Async<void> EditorDocument::load() {
  auto self = shared_from_this();
  setLoading(true);
  std::exception_ptr failure;
  Loaded loaded;
  try {
    // The scratch copy goes, with its private folder, at the end of this
    // block (the background work ends before the await does, but drops its
    // captures later: so it only borrows the copy).
    ScratchFile scratchFile(item_.name);
    auto fetch = tasks::background([client = client_, scratch = &scratchFile, path = item_.path](std::stop_token stop) {
      Loaded result;
      std::string data;
      scratch->fill(path, [&] {
        client->download(path, scratch->path(), {}, stop);
        data = ScratchIo::read(scratch->path());
      });
      if (looksBinary(data)) {
        result.binary = true;
        return result;
      }
      std::tie(result.text, result.encoding) = decode(data);
      return result;
    });
    loaded = co_await fetch;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setError(describeError(failure));
  } else if (loaded.binary) {
    setError(std::string(binaryMessage));
  } else {
    std::string text = loaded.text;
    setText(std::move(loaded.text));
    setEncoding(loaded.encoding);
    setSavedText(std::move(text));
  }
  setLoading(false);
}

tasks::Async<bool> EditorDocument::save() {
  if (isSaving_ || isLoading_ || error_) co_return false;
  auto self = shared_from_this();
  setSaving(true);
  auto own = std::make_shared<std::stop_source>();
  saveStop_ = own;
  stoppedForQuit_ = false;
  savingDocuments().push_back(self);
  // Typing goes on while the upload runs; what is typed meanwhile stays unsaved.
  std::string saving = text_;
  bool saved = false;
  if (auto bytes = encode(saving, encoding_)) {
    std::exception_ptr failure;
    try {
      ScratchFile scratchFile(item_.name);  // borrowed by the work, as in load()
      auto upload = tasks::background([client = client_, scratch = &scratchFile, path = item_.path,
                                       bytes = std::move(*bytes), own](std::stop_token stop) {
        // Stopped by its task or by cancelSave.
        std::stop_callback forward(stop, [own] { own->request_stop(); });
        scratch->fill(path, [&] {
          ScratchIo::write(scratch->path(), bytes);
          // A save keeps all the file is: its mode, owner, group and links.
          ServerReplace::upload(scratch->path(), path, *client, {}, own->get_token());
        });
      });
      co_await upload;
      saved = true;
    } catch (...) {
      failure = std::current_exception();
    }
    // A save the quit stopped tells nobody: the user chose to quit.
    if (failure && !stoppedForQuit_) presentSaveFailure(describeError(failure));
  } else {
    presentSaveFailure(std::string(encodingMessage));
  }
  if (saved) {
    setSavedText(saving);
    // The pane shows the new size and date.
    if (auto pane = pane_.lock()) co_await pane->reload();
  }
  saveStop_.reset();
  setSaving(false);
  co_return saved;
}

tasks::Async<bool> EditorDocument::confirmClose() {
  if (!isDirty()) co_return true;
  if (!alerts_) co_return false;
  auto self = shared_from_this();
  Alert alert;
  alert.message = "Save changes to “" + item_.name + "”?";
  alert.style = Alert::Style::warning;
  alert.buttons = {"Save", "Don't Save", "Cancel"};
  int answer = co_await alerts_->ask(std::move(alert));
  if (answer == AlertPresenter::firstButton) {
    // The tab stays open while and after the document saves.
    tasks::spawn([self] { return self->save(); });
    co_return false;
  }
  co_return answer == AlertPresenter::firstButton + 1;
}

void EditorDocument::presentSaveFailure(const std::string& reason) {
  if (!alerts_) return;
  Alert alert;
  alert.message = "“" + item_.name + "” couldn't be saved.";
  alert.informative = reason;
  alert.style = Alert::Style::warning;
  tasks::spawn(
      [alerts = alerts_, alert = std::move(alert)]() -> tasks::Async<void> { co_await alerts->present(alert); });
}

}  // namespace velto
