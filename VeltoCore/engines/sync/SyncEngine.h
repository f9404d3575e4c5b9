#pragma once
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/compare/HashCache.h"
#include "engines/sync/LocalWrites.h"
#include "engines/sync/SyncDirection.h"
#include "engines/sync/SyncOutcome.h"
#include "engines/sync/SyncStamp.h"

namespace velto::SyncEngine {

// Receives progress texts; called on the pass's own thread, never from a
// transfer worker.
using ProgressCallback = std::function<void(const std::string&)>;

// One pass of a sync: compares the trees (listing through the first remote
// client only, fetching server files to hash over all of them), plans,
// uploads, then downloads (one transfer endpoint per remote client), compares
// again and builds the next baseline. Nothing is ever
// deleted on either side. Blocking; stateless: the caller keeps the baseline
// and the hash cache, and writes nothing when the pass fails. A failed
// download batch removes its partial files before its error passes on. No
// download is written outside `localRoot`: a planned download whose path
// would leave it (a name that is not a plain name, or a folder on the way
// that is a symbolic link) is not copied and is reported as skipped.
// Uploads go up under hidden part names and replace their targets only when
// whole, so a pass cut off never leaves a short file that the next pass could
// take for the newer version. A planned download whose local path changed
// since the first comparison (size or date, or a file where there was none)
// is not copied and is reported as skipped. A copied file's stamp holds the
// date the copied version had on its source side, so that a change made
// while it was copied is the next pass's change; a path the pass did not copy
// that differs at the second comparison (saved while the pass ran) keeps its
// old stamp, so the next pass knows which side changed. The hashes of what the pass
// copied go into the cache (or a cache of the pass's own), so the second
// comparison fetches none of those files again.
// Every file the pass downloads and every local folder it makes is noted in
// `written` (when given) as soon as it is written, whether the pass goes on
// to succeed or not.
// `onCompared` (when given) is called, on the engine's thread, once the first
// comparison has read both folders: from then on the pass has seen every
// change made before it.
// Without remote clients: VeltoError::invalidConfiguration("No connection to
// sync with."), before anything is read.
SyncOutcome run(const std::string& localRoot, const std::string& remoteRoot, SyncDirection direction,
                const std::string& ignore, const std::shared_ptr<FileSystemClient>& local,
                const std::vector<std::shared_ptr<FileSystemClient>>& remotes, const SyncBaseline& baseline,
                HashCache* cache, const ProgressCallback& onProgress, std::stop_token stop = {},
                LocalWrites* written = nullptr, const std::function<void()>& onCompared = {});

}  // namespace velto::SyncEngine
