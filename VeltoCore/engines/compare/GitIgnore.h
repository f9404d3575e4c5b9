#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace velto {

// Ignore rules in the ".gitignore" form. Each rule is compiled once into an
// RE2 expression: the text may come from a server, and RE2 matches in linear
// time whatever the pattern. Immutable once built; safe to share.
class GitIgnore {
 public:
  // Never fails: a line that gives no rule is skipped.
  explicit GitIgnore(std::string_view text);

  // `path` is relative to the compared root ("/"-joined, no leading or
  // trailing "/"). The last matching rule decides.
  bool isIgnored(std::string_view path, bool isDirectory) const;

 private:
  struct Rule {
    std::shared_ptr<const re2::RE2> regex;  // copies of a rule share it
    bool negated = false;
    bool directoryOnly = false;
  };
  std::vector<Rule> rules_;
  // All rules in one automaton, so that a long ignore file costs one pass per
  // path; absent when it can't be built, and then the rules are tried in turn.
  struct Combined;
  std::shared_ptr<const Combined> combined_;
};

}  // namespace velto
