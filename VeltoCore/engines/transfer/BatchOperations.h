#pragma once
#include <filesystem>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferStep.h"
#include "model/FileItem.h"

// Stateless operations over any two clients. Clients are passed by reference:
// the caller keeps them alive for the duration of the call. Every operation
// that reaches a client is a blocking call that passes `stop` on to it and
// lets client, file and cancellation errors through unchanged.
namespace velto::BatchOperations {

// True exactly for the local disk client (by class, never by any other test).
bool isLocal(const FileSystemClient& client);

// Expands the selection into a depth-first, pre-order list of steps: each item
// goes to `into` joined with its name; a folder's listed entries follow its
// own step. Links to folders contribute nothing. Listed entries whose name
// could leave their folder (empty, ".", "..", "/" or NUL) or whose path is not
// directly inside the listed folder are left out, so every destination lies
// below `into` and recursion never climbs. Checks `stop` before every item.
std::vector<TransferStep> plan(const std::vector<FileItem>& items, FileSystemClient& from, const std::string& into,
                               std::stop_token stop = {});

// Performs one step: creates a missing folder, uploads from the local disk,
// downloads atomically into it, or goes through a scratch file between two
// servers (progress then counts only the upload). A local destination that is
// not a plain absolute path (a "." or ".." component) is refused with a
// FileError before anything is written.
void execute(const TransferStep& step, FileSystemClient& from, FileSystemClient& to, const ProgressObserver& progress,
             std::stop_token stop = {});

// Lists the parent and looks for an entry of that name and kind; a file and
// a folder of the same name do not count for each other.
bool exists(const std::string& path, bool isDirectory, FileSystemClient& on, std::stop_token stop = {});

// Downloads over the target as any local file is replaced (LocalReplace):
// into a hidden part renamed over it once whole where that keeps what the
// target is, else in place.
void downloadAtomically(const std::string& remotePath, const std::filesystem::path& target, FileSystemClient& from,
                        const ProgressObserver& progress, std::stop_token stop = {});

// Forwarders to the scratch-file home (clients/TemporaryFolder.h): a file of
// the given name in a fresh private folder, not yet created; and its removal.
std::filesystem::path temporaryFile(const std::string& name);
void removeTemporary(const std::filesystem::path& file) noexcept;

// Deletes an item; a real folder on a server is emptied entry by entry first
// (deepest first, folder last), on the local disk it goes in one call. Links
// are removed as links, never followed. Listed entries that could leave their
// folder are not touched. No rollback: what is deleted stays deleted.
void deleteItem(const FileItem& item, FileSystemClient& on, std::stop_token stop = {});

// Deletes the sources a move copied, as its checkpoint records them: the
// files of its completed file steps, then its completed folders, deepest
// first, only when nothing is left in them, so that files added since
// planning and links the plan left out stay. A source already gone counts as
// deleted: an earlier attempt of the same move got that far before it failed.
// A file is deleted only while its folder (listed once for all its files)
// shows it with the size and date its step recorded, and while its copy still
// stands at the destination (each destination folder listed once) with that
// size. One changed or replaced since is newer than its copy, one whose copy
// is gone or of another size would be lost: both stay, and are named.
struct KeptSources {
  std::vector<std::string> changed;      // changed at the source since its step
  std::vector<std::string> withoutCopy;  // its copy is missing or of another size
  bool empty() const { return changed.empty() && withoutCopy.empty(); }
};
KeptSources deleteMovedSources(const TransferCheckpoint& copied, FileSystemClient& source,
                               FileSystemClient& destination, std::stop_token stop = {});

// The first free "base N.ext" name for N = 2, 3, ...; the name itself is never
// returned. A leading dot starts no extension; folders have none.
std::string uniqueName(const std::string& name, bool isDirectory, const std::unordered_set<std::string>& taken);

}  // namespace velto::BatchOperations
