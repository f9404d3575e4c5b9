#pragma once
#include <filesystem>
#include <functional>

// Replacing a file on this machine's disk (a download over it, a copy onto
// it, a save on a mounted share). A write in place keeps the file's inode and
// with it everything the file is beyond its bytes: owner, group, mode, ACLs,
// hard links, a read-only file's refusal. A part file renamed over it keeps
// the bytes whole during a cut, and is used only where it keeps all the rest.
namespace velto::LocalReplace {

// Makes `part` ready to take the bytes that will replace `destination` (the
// file at the end of its links) and renames nothing yet. The part gets the
// destination's permission bits, owner and group before any byte goes in, so
// no byte of the new content is ever readable by an account that can't read
// the destination. False where a part renamed over the destination would not
// give what a write in place gives (another hard link, an ACL, a file this
// user can't write, an owner or group the part can't take): no part is left
// then, and the caller writes in place. A missing destination is a new file:
// true, with the mode any new file gets. An existing part (a download being
// continued) is narrowed the same way and keeps its bytes. Throws FileError
// for a destination that can't be looked at (a dangling link, a loop).
bool preparePart(const std::filesystem::path& part, const std::filesystem::path& destination);

// Replaces `destination` with what `write` puts into the path it is given:
// a part prepared as above, renamed over the destination once `write`
// returns, or else the destination itself, written in place (a failure then
// says that the file was left incomplete). A failure removes the part.
void replaceThrough(const std::filesystem::path& destination,
                    const std::function<void(const std::filesystem::path& writeTo)>& write);

}  // namespace velto::LocalReplace
