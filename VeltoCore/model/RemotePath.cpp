/*
 * Works on remote paths as plain text, without asking a server. name(), parent() and normalize()
 * split a path with components() and the last two rebuild it with rooted(), so their results start
 * with "/" and hold no doubled slashes. relative() and resolve() convert between full paths and
 * paths below a root.
 */
#include "model/RemotePath.h"

namespace velto::RemotePath {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The empty piece after a final "/" is visited too and dropped by the length test, so "/a//b/"
  // gives "a" and "b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

static std::string rooted(const std::vector<std::string>& pieces, size_t count) {
  std::string out = "/";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += pieces[i];
  }
  return out;
}

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> relative(std::string_view path, std::string_view root) {
  // A trailing "/", typed or given by a server, names the same folder; "/" stays itself.
  const auto folded = [](std::string_view p) {
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
    return p;
  };
  std::string_view folder = folded(root);
  std::string_view inside = folded(path);
  if (inside == folder) return std::string();
  // The prefix ends in "/", so a match can only fall on a component boundary. For the root "/"
  // join() adds no second slash and the prefix stays "/".
  std::string prefix = join(folder, "");
  if (!inside.starts_with(prefix)) return std::nullopt;
  // A root given with its "/" and joined with one more ("/home/u/" + "/a") still names "a".
  inside.remove_prefix(prefix.size());
  while (inside.starts_with('/')) inside.remove_prefix(1);
  return std::string(inside);
}

std::string resolve(std::string_view root, std::string_view relative) {
  return relative.empty() ? std::string(root) : join(root, relative);
}

bool staysInside(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
  for (;;) {
    size_t slash = relative.find('/');
    // For the last component slash is npos, and substr() then takes all that is left. "a/" fails
    // because an empty component follows its slash.
    std::string_view component = relative.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    relative.remove_prefix(slash + 1);
  }
}

std::string name(std::string_view path) {
  auto pieces = components(path);
  return pieces.empty() ? std::string("/") : pieces.back();
}

std::string parent(std::string_view path) {
  auto pieces = components(path);
  // The root is its own parent. "." and ".." count as ordinary components here, so "/a/.." gives
  // "/a".
  return rooted(pieces, pieces.empty() ? 0 : pieces.size() - 1);
}

std::string normalize(std::string_view path) {
  std::vector<std::string> stack;
  for (auto& piece : components(path)) {
    if (piece == ".") continue;
    if (piece == "..") {
      // A ".." at the root is dropped, so the result cannot climb above "/": "/a/../../c" becomes
      // "/c".
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(std::move(piece));
  }
  return rooted(stack, stack.size());
}

}  // namespace velto::RemotePath
