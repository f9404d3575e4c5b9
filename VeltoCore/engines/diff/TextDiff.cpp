#include "engines/diff/TextDiff.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "model/Text.h"

namespace velto::TextDiff {

namespace {

constexpr size_t binaryProbe = 8192;

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool needsNormalizing(const std::string& line, const icu::Normalizer2* nfc) {
  return nfc && !isAscii(line) && isValidUtf8(line);
}

// The form under which two lines compare: canonically equivalent texts (a
// precomposed "é" and "e" with a combining accent) get the same key.
std::string equalityKey(const std::string& line, const icu::Normalizer2* nfc) {
  UErrorCode status = U_ZERO_ERROR;
  auto text = icu::UnicodeString::fromUTF8(line);
  if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return line;
  status = U_ZERO_ERROR;
  auto normalized = nfc->normalize(text, status);
  if (U_FAILURE(status)) return line;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Myers' O(ND) difference in linear space: the middle snake splits each
// problem in two halves of about equal edit distance, and the halves are
// solved the same way. The script it finds is a shortest one.
class Differ {
 public:
  Differ(const std::vector<int>& a, const std::vector<int>& b, std::vector<char>& removed, std::vector<char>& inserted)
      : a_(a), b_(b), removed_(removed), inserted_(inserted) {}

  void diff(int a0, int a1, int b0, int b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
    if (a0 == a1) {
      for (int j = b0; j < b1; ++j) inserted_[j] = 1;
      return;
    }
    if (b0 == b1) {
      for (int i = a0; i < a1; ++i) removed_[i] = 1;
      return;
    }
    const int n = a1 - a0;
    const int m = b1 - b0;
    // Myers' search costs about D * D steps; past a limit, one split by the
    // bit-parallel table (about n * m / 32 word steps, whatever D) is cheaper.
    // Texts that share only a few common lines reach it; similar texts never.
    const int limit = n >= 2 ? std::max(256, static_cast<int>(std::sqrt(double(n) * double(m)) / 8)) : INT_MAX;
    int x = 0, y = 0;
    switch (middleSnake(a0, a1, b0, b1, limit, x, y)) {
      case Search::met:
        break;
      case Search::nothingInCommon:
        for (int i = a0; i < a1; ++i) removed_[i] = 1;
        for (int j = b0; j < b1; ++j) inserted_[j] = 1;
        return;
      case Search::gaveUp:
        bitParallelSplit(a0, a1, b0, b1, x, y);
        break;
    }
    diff(a0, a0 + x, b0, b0 + y);
    diff(a0 + x, a1, b0 + y, b1);
  }

 private:
  // Finds a point (x, y) on a shortest path through the box, where the
  // forward and the backward search meet.
  enum class Search { met, nothingInCommon, gaveUp };

  // The searches meet by d = (n + m - 1) / 2 whenever the two ranges share a
  // line, so a full search that never met proves they share none.
  Search middleSnake(int a0, int a1, int b0, int b1, int limit, int& splitX, int& splitY) {
    const int n = a1 - a0;
    const int m = b1 - b0;
    const int maxD = (n + m + 1) / 2;
    const int offset = maxD;
    const int length = 2 * maxD + 2;
    forward_.assign(static_cast<size_t>(length), -1);
    backward_.assign(static_cast<size_t>(length), -1);
    int* v1 = forward_.data();
    int* v2 = backward_.data();
    v1[offset + 1] = 0;
    v2[offset + 1] = 0;
    const int delta = n - m;
    const bool front = (delta % 2) != 0;  // which search checks for the overlap
    int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (int d = 0; d < std::min(maxD, limit); ++d) {
      for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int k1Offset = offset + k1;
        int x1 =
            (k1 == -d || (k1 != d && v1[k1Offset - 1] < v1[k1Offset + 1])) ? v1[k1Offset + 1] : v1[k1Offset - 1] + 1;
        int y1 = x1 - k1;
        while (x1 < n && y1 < m && a_[a0 + x1] == b_[b0 + y1]) ++x1, ++y1;
        v1[k1Offset] = x1;
        if (x1 > n) {
          k1end += 2;  // ran off the right edge
        } else if (y1 > m) {
          k1start += 2;  // ran off the bottom
        } else if (front) {
          const int k2Offset = offset + delta - k1;
          if (k2Offset >= 0 && k2Offset < length && v2[k2Offset] != -1 && x1 >= n - v2[k2Offset]) {
            splitX = x1;
            splitY = y1;
            return Search::met;
          }
        }
      }
      for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int k2Offset = offset + k2;
        int x2 =
            (k2 == -d || (k2 != d && v2[k2Offset - 1] < v2[k2Offset + 1])) ? v2[k2Offset + 1] : v2[k2Offset - 1] + 1;
        int y2 = x2 - k2;
        while (x2 < n && y2 < m && a_[a0 + n - x2 - 1] == b_[b0 + m - y2 - 1]) ++x2, ++y2;
        v2[k2Offset] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int k1Offset = offset + delta - k2;
          if (k1Offset >= 0 && k1Offset < length && v1[k1Offset] != -1) {
            const int x1 = v1[k1Offset];
            const int y1 = offset + x1 - k1Offset;
            if (x1 >= n - x2) {
              splitX = x1;
              splitY = y1;
              return Search::met;
            }
          }
        }
      }
    }
    return limit < maxD ? Search::gaveUp : Search::nothingInCommon;
  }

  // Hirschberg's split of the box at the middle row of the left lines, by the
  // bit-parallel longest-common-subsequence rows (Allison-Dix, Hyyro): one
  // bit per right line, zero where the row's LCS length steps up. Any split
  // that keeps the LCS length keeps the script shortest.
  void bitParallelSplit(int a0, int a1, int b0, int b1, int& splitX, int& splitY) {
    const int n = a1 - a0;
    const int m = b1 - b0;
    const int mid = n / 2;
    std::unordered_map<int, std::vector<int>> where;  // line number -> positions in the right range
    for (int j = 0; j < m; ++j) where[b_[b0 + j]].push_back(j);
    const size_t words = (static_cast<size_t>(m) + 63) / 64;
    std::vector<uint64_t> v(words), u(words);
    // lcs[j]: LCS length of the rows against the first j bits.
    auto run = [&](int count, bool reversed, std::vector<int>& lcs) {
      std::fill(v.begin(), v.end(), ~uint64_t(0));
      for (int r = 0; r < count; ++r) {
        auto it = where.find(reversed ? a_[a1 - 1 - r] : a_[a0 + r]);
        if (it == where.end()) continue;  // no match in the row leaves it unchanged
        std::fill(u.begin(), u.end(), 0);
        for (int j : it->second) {
          const int bit = reversed ? m - 1 - j : j;
          u[static_cast<size_t>(bit) >> 6] |= uint64_t(1) << (bit & 63);
        }
        uint64_t carry = 0;
        for (size_t w = 0; w < words; ++w) {
          const uint64_t x = v[w];
          const uint64_t y = x & u[w];
          uint64_t sum = x + y;
          const uint64_t c1 = sum < x;
          sum += carry;
          carry = c1 | (sum < carry);
          v[w] = sum | (x & ~y);
        }
      }
      lcs.assign(static_cast<size_t>(m) + 1, 0);
      int zeros = 0;
      for (int j = 0; j < m; ++j) {
        zeros += ((v[static_cast<size_t>(j) >> 6] >> (j & 63)) & 1) == 0;
        lcs[static_cast<size_t>(j) + 1] = zeros;
      }
    };
    std::vector<int> top, bottom;
    run(mid, false, top);        // first half of the left lines against right prefixes
    run(n - mid, true, bottom);  // second half against right suffixes
    int best = -1;
    for (int j = 0; j <= m; ++j) {
      const int total = top[static_cast<size_t>(j)] + bottom[static_cast<size_t>(m - j)];
      if (total > best) {
        best = total;
        splitY = j;
      }
    }
    splitX = mid;
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<char>& removed_;
  std::vector<char>& inserted_;
  std::vector<int> forward_;
  std::vector<int> backward_;
};

// Marks the removed left and inserted right lines of a shortest edit script.
void editScript(const std::vector<int>& left, const std::vector<int>& right, std::vector<char>& removed,
                std::vector<char>& inserted, int idCount) {
  // A line with no equal on the other side is in no common subsequence: it
  // is removed (or inserted) outright, which shrinks the search a great deal
  // for texts that share little.
  std::vector<int> inLeft(static_cast<size_t>(idCount), 0), inRight(static_cast<size_t>(idCount), 0);
  for (int id : left) inLeft[static_cast<size_t>(id)] = 1;
  for (int id : right) inRight[static_cast<size_t>(id)] = 1;
  std::vector<int> a, b, aIndex, bIndex;
  for (size_t i = 0; i < left.size(); ++i) {
    if (inRight[static_cast<size_t>(left[i])]) {
      a.push_back(left[i]);
      aIndex.push_back(static_cast<int>(i));
    } else {
      removed[i] = 1;
    }
  }
  for (size_t j = 0; j < right.size(); ++j) {
    if (inLeft[static_cast<size_t>(right[j])]) {
      b.push_back(right[j]);
      bIndex.push_back(static_cast<int>(j));
    } else {
      inserted[j] = 1;
    }
  }
  std::vector<char> aRemoved(a.size(), 0), bInserted(b.size(), 0);
  Differ(a, b, aRemoved, bInserted).diff(0, static_cast<int>(a.size()), 0, static_cast<int>(b.size()));
  for (size_t i = 0; i < a.size(); ++i)
    if (aRemoved[i]) removed[static_cast<size_t>(aIndex[i])] = 1;
  for (size_t j = 0; j < b.size(); ++j)
    if (bInserted[j]) inserted[static_cast<size_t>(bIndex[j])] = 1;
}

}  // namespace

std::optional<std::string> decode(std::string_view bytes) {
  if (std::memchr(bytes.data(), 0, std::min(bytes.size(), binaryProbe))) return std::nullopt;
  if (isValidUtf8(bytes)) return std::string(bytes);
  // ISO Latin 1: every byte is the code point of the same value.
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The last piece has no break after it (a final break leaves none).
      out.emplace_back(text.substr(start));
      break;
    }
    size_t lineEnd = end;
    if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;  // CR LF is one LF; a lone CR stays
    out.emplace_back(text.substr(start, lineEnd - start));
    start = end + 1;
  }
  return out;
}

std::vector<DiffRow> rows(std::string_view leftText, std::string_view rightText) {
  const auto left = lines(leftText);
  const auto right = lines(rightText);

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) nfc = nullptr;
  // One number per distinct line; normalised keys live in `normalized`.
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(left.size() + right.size());
  std::deque<std::string> normalized;
  auto idsOf = [&](const std::vector<std::string>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
      std::string_view key = line;
      if (needsNormalizing(line, nfc)) key = normalized.emplace_back(equalityKey(line, nfc));
      out.push_back(ids.try_emplace(key, static_cast<int>(ids.size())).first->second);
    }
    return out;
  };
  const auto a = idsOf(left);
  const auto b = idsOf(right);
  std::vector<char> removed(left.size(), 0), inserted(right.size(), 0);
  editScript(a, b, removed, inserted, static_cast<int>(ids.size()));

  std::vector<DiffRow> out;
  out.reserve(std::max(left.size(), right.size()));
  size_t i = 0, j = 0;
  for (;;) {
    const bool leftEnded = i >= left.size();
    const bool rightEnded = j >= right.size();
    if (leftEnded && rightEnded) break;
    const bool isRemoved = !leftEnded && removed[i];
    const bool isInserted = !rightEnded && inserted[j];
    DiffRow row;
    row.id = static_cast<int64_t>(out.size());
    if (isRemoved || !isInserted) {
      row.leftNumber = static_cast<int64_t>(i) + 1;
      row.left = left[i];
    }
    if (isInserted || !isRemoved) {
      row.rightNumber = static_cast<int64_t>(j) + 1;
      row.right = right[j];
    }
    if (isRemoved && isInserted) {
      row.kind = DiffRow::Kind::changed;
      ++i, ++j;
    } else if (isRemoved) {
      row.kind = DiffRow::Kind::leftOnly;
      ++i;
    } else if (isInserted) {
      row.kind = DiffRow::Kind::rightOnly;
      ++j;
    } else {
      row.kind = DiffRow::Kind::same;
      ++i, ++j;
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace velto::TextDiff
