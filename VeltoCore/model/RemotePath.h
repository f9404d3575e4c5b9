#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Pure operations on "/"-separated remote paths. Every server client puts the
// paths it is given through normalize() before it builds a request.
namespace RemotePath {
// The base, one "/" (none when it ends with one), then the name.
std::string join(std::string_view base, std::string_view name);
// Paths relative to a root are components joined by "/", without a leading "/", and "" for the root itself.
// The path of `path` below `root`, or nothing when it lies elsewhere: plain text, so "/var/wwwroot" is not below
// "/var/www"; a trailing "/" on either counts for nothing.
std::optional<std::string> relative(std::string_view path, std::string_view root);
// The path that `relative` names below `root`: the root itself for "".
std::string resolve(std::string_view root, std::string_view relative);
// True when `relative` names something strictly below any root it is resolved against: no empty, "." or ".."
// component, no NUL, no leading "/". Relative paths read from disk or sent by a server are checked with it
// before they name files to write.
bool staysInside(std::string_view relative);
std::string name(std::string_view path);
std::string parent(std::string_view path);
std::string normalize(std::string_view path);
// The non-empty components of a path.
std::vector<std::string> components(std::string_view path);
}  // namespace RemotePath

}  // namespace velto
