#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/transfer/TransferCheckpoint.h"
#include "model/FileItem.h"
#include "model/Json.h"
#include "model/Uuid.h"
#include "state/tasks/SerialExecutor.h"

namespace velto {

// The unfinished transfers of each saved connection, kept on disk so that a
// tab opened after a crash or a quit can resume them:
// "<data>/Transfers/<connection UUID>.json", a JSON array of entries.
//
// Several tabs of one connection may be open at once. The journal keeps the
// entries of each tab apart and writes their union, so that one tab's write
// never drops another's runs; a tab that opens takes over only the runs no
// open tab holds, so that no run comes back in two tabs.
//
// save() and restore() are called on the main thread; the file writes run one
// at a time, in the order asked for, on a thread of the journal's own.
class TransferJournal {
 public:
  // One unfinished transfer run between a tab's two panes.
  struct Entry {
    std::string title;
    bool sourceIsRemote = false;  // a download
    std::string target;           // the destination folder
    bool move = false;
    std::vector<FileItem> items;
    TransferCheckpoint checkpoint;

    bool operator==(const Entry&) const = default;
    // All six keys are required; other keys are ignored. fromJson throws
    // DecodingError.
    Json toJson() const;
    static Entry fromJson(const Json& json);
  };

  // The one journal of the application.
  static TransferJournal& shared();

  TransferJournal() = default;
  TransferJournal(const TransferJournal&) = delete;
  TransferJournal& operator=(const TransferJournal&) = delete;

  // The journal file of a connection; creates its folder (errors ignored).
  static std::filesystem::path url(const Uuid& connection);

  // The runs a tab that opens on `connection` takes over: those in the file
  // that no open tab holds (every tab of `connection` asks `isOpen` of
  // itself). Reads the file on first use per connection; an unreadable or
  // undecodable file gives nothing and is moved aside, never lost. Writes
  // nothing.
  std::vector<Entry> restore(const Uuid& connection, const Uuid& tab, std::function<bool()> isOpen);

  // Replaces the entries `tab` holds and writes the union of every tab's
  // entries (tabs in the order they first came, each in its own order) in the
  // background; no entry at all removes the file. A closed tab whose runs
  // another tab took over writes nothing more. Errors are dropped: a failed
  // write leaves the previous file.
  void save(std::vector<Entry> entries, const Uuid& connection, const Uuid& tab);

  // Waits until every write asked for so far has reached the disk.
  void flush();

 private:
  struct Holder {
    std::optional<Uuid> tab;  // nothing: read from the file, not yet taken
    std::function<bool()> isOpen;
    std::vector<Entry> entries;
    bool handedOver = false;
  };
  struct Book {
    std::vector<Holder> holders;
  };

  Book& book(const Uuid& connection);
  static void write(const std::filesystem::path& file, const std::vector<Entry>& entries) noexcept;

  std::mutex mutex_;
  std::map<Uuid, Book> books_;
  tasks::SerialExecutor writer_;
};

}  // namespace velto
