#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferStep.h"
#include "engines/transfer/TransferTracker.h"
#include "model/FileItem.h"

// Runs a tracker's steps over one or more connection pairs and makes the run
// resumable. All state of a run lives in the caller's tracker and in the
// partial files on disk.
namespace velto::TransferEngine {

// One connection pair. The endpoint shares ownership of its clients, so a run
// keeps them alive; several endpoints may hold the same client, which must
// then allow concurrent operations.
struct Endpoint {
  std::shared_ptr<FileSystemClient> source;
  std::shared_ptr<FileSystemClient> destination;
};

// What a run may do beyond copying; a plain transfer needs none of it. The
// callbacks run on the worker threads, several at a time.
struct RunOptions {
  // An upload over a server file keeps all the file is, as a save does
  // (ServerReplace::upload): through a hidden part renamed over it where that
  // provably keeps it, else in place. Such uploads are never continued: a
  // repeated attempt starts again.
  bool uploadsReplaceCarefully = false;
  // Asked right before a download replaces its local destination; false
  // leaves the destination untouched, removes the partial file and counts
  // the step as done without copying it.
  std::function<bool(const TransferStep& step)> mayReplaceLocal;
  // Told the SHA-256 (64 lowercase hex digits) and size of what a file step
  // copied: a download's bytes as written, an upload's local source when it
  // stayed one version (file, size, dates) from before the upload until
  // hashed after it.
  std::function<void(int64_t index, const std::string& sha256, int64_t size)> onCopied;
  // Asked right before a file step copies, with its source and its
  // destination as each is then (FileSystemClient::item, one query per
  // side; nothing when absent): false skips the step, nothing is written and
  // it counts as done. A file edited while the run copied others is seen as
  // it is, not as a listing taken at the start showed it. A lookup that
  // fails fails the step instead.
  std::function<bool(int64_t index, const TransferStep& step, const std::optional<FileItem>& source,
                     const std::optional<FileItem>& destination)>
      mayCopy;
};

// Creates the pending folders one after another on the first endpoint, then
// copies the pending files with one worker thread per endpoint. A failing
// worker ends only itself; the others go on until no step is left. Every
// worker has ended before run returns; it then throws the first worker
// failure, if any. `stop` is passed to every client call and checked before
// every step. No endpoints: nothing is done; an endpoint without both
// clients is refused (std::invalid_argument). A step whose destination is on
// the local disk and not a plain absolute path ("." or ".." components) is
// refused with a FileError. Each parent of the folders to create is listed at
// most once per run. A download's partial file is held under an advisory
// lock while the run writes it: a run that finds it held by another run
// fails that step with a FileError (EBUSY) and touches neither file.
void run(TransferTracker& tracker, const std::vector<Endpoint>& endpoints, std::stop_token stop = {},
         const RunOptions& options = {});

// The hidden partial file of a download step: in the destination's folder,
// "." + 24 lower-case hex digits (the first 12 bytes of SHA-256 of
// source + "\n" + destination) + ".veltopart".
std::filesystem::path partURL(const TransferStep& step);

// The byte offset to continue an upload from, given the size the server
// holds (nothing when the file is missing) and the bytes recorded as sent.
int64_t uploadOffset(std::optional<int64_t> remote, int64_t sent, bool appendOnly);

// Removes the partial files of every file step that has a partial entry, for
// a download run the caller gives up; a partial file another run holds stays.
// Never throws; indices outside the step list are skipped.
void discardPartials(const TransferCheckpoint& checkpoint) noexcept;

// The file (never a folder) of that name in the listing of the path's parent;
// nothing when there is none or the parent cannot be listed.
std::optional<FileItem> listing(const std::string& path, FileSystemClient& on, std::stop_token stop = {}) noexcept;

}  // namespace velto::TransferEngine
