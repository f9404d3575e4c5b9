#pragma once
#include <set>
#include <string>

// Comparison scopes: paths relative to a comparison root (RemotePath::relative), "" for the whole tree. Plain
// text rules, no file system.
namespace velto::ComparisonScopes {

// Drops every scope that another scope of the set covers (the empty scope
// covers all, "img" covers "img/icons" but not "imgs").
std::set<std::string> reduce(const std::set<std::string>& scopes);

}  // namespace velto::ComparisonScopes
