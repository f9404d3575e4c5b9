#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferStep.h"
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

// Creates the pending folders one after another on the first endpoint, then
// copies the pending files with one worker thread per endpoint. A failing
// worker ends only itself; the others go on until no step is left. Every
// worker has ended before run returns; it then throws the first worker
// failure, if any. `stop` is passed to every client call and checked before
// every step. No endpoints: nothing is done; an endpoint without both
// clients is refused (std::invalid_argument). A step whose destination is on
// the local disk and not a plain absolute path ("." or ".." components) is
// refused with a FileError.
void run(TransferTracker& tracker, const std::vector<Endpoint>& endpoints, std::stop_token stop = {});

// The hidden partial file of a download step: in the destination's folder,
// "." + 24 lower-case hex digits (the first 12 bytes of SHA-256 of
// source + "\n" + destination) + ".veltopart".
std::filesystem::path partURL(const TransferStep& step);

// The byte offset to continue an upload from, given the size the server
// holds (nothing when the file is missing) and the bytes recorded as sent.
int64_t uploadOffset(std::optional<int64_t> remote, int64_t sent, bool appendOnly);

// Removes the partial files of every file step that has a partial entry, for
// a download run the caller gives up. Never throws; indices outside the
// step list are skipped.
void discardPartials(const TransferCheckpoint& checkpoint) noexcept;

// The file (never a folder) of that name in the listing of the path's parent;
// nothing when there is none or the parent cannot be listed.
std::optional<FileItem> listing(const std::string& path, FileSystemClient& on, std::stop_token stop = {}) noexcept;

}  // namespace velto::TransferEngine
