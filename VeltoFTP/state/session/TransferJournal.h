#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferTracker.h"
#include "model/FileItem.h"
#include "model/Json.h"
#include "model/Uuid.h"
#include "state/tasks/SerialExecutor.h"
#include "state/tasks/Task.h"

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
// save() and restore() are called on the main thread. Everything else runs
// one call at a time, in the order asked for, on a thread of the journal's
// own: reading and decoding the file, taking the trackers' checkpoints,
// encoding and writing. A journal of a large run is tens of megabytes, and
// the main thread never waits for it.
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

  // A run as a tab hands it over. Its checkpoint is taken from the tracker on
  // the journal's thread, when the write comes to it.
  struct Run {
    std::string title;
    bool sourceIsRemote = false;
    std::string target;
    bool move = false;
    std::vector<FileItem> items;
    std::shared_ptr<const TransferTracker> tracker;
  };

  // The one journal of the application.
  static TransferJournal& shared();

  TransferJournal() = default;
  TransferJournal(const TransferJournal&) = delete;
  TransferJournal& operator=(const TransferJournal&) = delete;

  // The journal file of a connection; creates its folder (errors ignored).
  static std::filesystem::path url(const Uuid& connection);

  // The runs a tab that opens on `connection` takes over: those in the file
  // that no open tab holds. Reads the file on first use per connection; an
  // unreadable or undecodable file gives nothing and is moved aside, never
  // lost. Writes nothing. `isOpen` (every tab of `connection` gives one) is
  // asked on the journal's thread. The runs taken over stay the tab's in
  // every write, ahead of the runs it saves, until it saves with
  // `restoredIncluded` (they are then among its jobs, or were cleared).
  tasks::Async<std::vector<Entry>> restore(Uuid connection, Uuid tab, std::function<bool()> isOpen);

  // Replaces the runs `tab` holds and writes the union of every tab's runs
  // (tabs in the order they first came, each in its own order) in the
  // background; no run at all removes the file. A closed tab whose runs
  // another tab took over writes nothing more. Errors are dropped: a failed
  // write leaves the previous file.
  void save(std::vector<Run> runs, const Uuid& connection, const Uuid& tab, bool restoredIncluded = true);

  // Awaited: every write asked for so far has reached the disk.
  tasks::Async<void> written();
  // Waits until every write asked for so far has reached the disk (tests,
  // and the last moments of the process).
  void flush();

 private:
  struct Holder {
    std::optional<Uuid> tab;  // nothing: read from the file, not yet taken
    std::function<bool()> isOpen;
    std::vector<Entry> restored;  // taken over, not yet among the tab's saves
    std::vector<Entry> entries;
    bool handedOver = false;
  };
  struct Book {
    std::vector<Holder> holders;
  };

  // On the journal's thread, as are books_.
  Book& book(const Uuid& connection);
  static void write(const std::filesystem::path& file, const Book& book) noexcept;

  std::map<Uuid, Book> books_;
  tasks::SerialExecutor writer_;
};

}  // namespace velto
