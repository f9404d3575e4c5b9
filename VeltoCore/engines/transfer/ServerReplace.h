#pragma once
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "clients/FileSystemClient.h"

// Replacing a server file with a local one: the sync's uploads, Copy Newer,
// the editor's save and the external editor's write-back.
//
// A write in place (as a plain upload does) keeps the file's inode and with
// it its owner, group, mode, hard links and the links that lead to it, and
// lets the server refuse (a read-only file, a server that forbids
// overwriting); its one weakness is a short file while it runs and after a
// cut. A hidden part file renamed over the file mends only that, so it is
// used only where it provably keeps all the rest, each known before a byte of
// the new content is sent; everywhere else the file is written in place.
namespace velto::ServerReplace {

// Which way a file is replaced.
enum class Route {
  partFile,  // a hidden part, made, given the file's mode (and owner), then renamed over it
  inPlace,   // the file itself, as a plain upload writes it
};

// The route that the facts of the file at the end of its links (nothing for
// a new file) allow before anything is sent: a part file only for a new file,
// or for a regular file with a known mode, owner and group and at most one
// link, on a server whose rename replaces a file. Whether the part can take
// the file's mode, owner and group is learnt from the empty part itself.
Route routeFor(const std::optional<ItemFacts>& file, bool renamesOverFiles);

// Whether the part, as the server showed it when it was made (`made`, empty)
// and as it is now (`now`, after its owner and mode were set), ends the way
// the replaced file is: the same owner, group and mode, and the file
// writable by the part's first owner (the connection's user) as far as its
// mode shows, since a read-only file must meet the server's own refusal, as
// a plain upload does.
bool partMatches(const ItemFacts& made, const ItemFacts& now, const ItemFacts& file);

// Uploads `source` over the server file `destination` by the route above. A
// link stays a link: the file at its end is replaced where the client can
// name it, else the link is written through. The part goes in by the
// server's overwriting rename; a rename refused when used means a write in
// place, so the user gets the server's own answer to that. Once that rename
// is sent its answer is awaited even after a cancel, and a lost answer is
// settled by looking. A failed or cancelled part upload removes the part
// while the connection allows, within 2 seconds. A failed write in place
// that may have cut the file short says so (rethrowLeftIncomplete). A client
// whose uploads replace whole files already (local disk, SMB) gets a plain
// upload. Failures name `destination`.
void upload(const std::filesystem::path& source, const std::string& destination, FileSystemClient& to,
            const ProgressObserver& progress = {}, std::stop_token stop = {});

}  // namespace velto::ServerReplace
