#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Pure operations on "/"-separated remote paths. Every server client puts the
// paths it is given through normalize() before it builds a request.
namespace RemotePath {
std::string join(std::string_view base, std::string_view name);
std::string name(std::string_view path);
std::string parent(std::string_view path);
std::string normalize(std::string_view path);
// The non-empty components of a path.
std::vector<std::string> components(std::string_view path);
}  // namespace RemotePath

}  // namespace velto
