// The editor's syntax colouring on hostile and ordinary texts. The colouring
// runs on the main thread on every key press, so each call's time is the
// stall it causes: "longest_ms" is the slowest single call of the run.
// "Reference" rows run the comment rule through ICU's backtracking regular
// expressions on small texts, for comparison.
#include <benchmark/benchmark.h>
#include <unicode/regex.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <memory>

#include "views/editor/SyntaxColouring.h"

namespace {

using namespace velto;

QString repeated(const QString& piece, qsizetype length) {
  QString text;
  text.reserve(length + piece.size());
  while (text.size() < length) text += piece;
  text.truncate(length);
  return text;
}

// An ordinary C++ source of about `length` units: comments, strings, numbers
// and keywords on every few lines.
QString source(qsizetype length) {
  const QString block =
      "/* Reads one record of the journal.\n"
      "   Returns false at the end. */\n"
      "static bool readRecord(Reader& reader, Record& record) {\n"
      "  if (reader.remaining() < 16) return false;  // too short for a header\n"
      "  const char* name = \"record \\\"header\\\"\";\n"
      "  for (int i = 0; i < 4; ++i) record.fields[i] = reader.next(3.25 * i);\n"
      "  return true;\n"
      "}\n\n";
  return repeated(block, length);
}

void colour(benchmark::State& state, const QString& text, const QString& extension) {
  double longest = 0;
  size_t spans = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<ColouredSpan> result = highlightSyntax(text, extension);
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    spans = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["units"] = static_cast<double>(text.size());
  state.counters["spans"] = static_cast<double>(spans);
  state.counters["longest_ms"] = longest * 1e3;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size() * 2);
}

void BM_SlashStar300000(benchmark::State& state) { colour(state, repeated("/*", 300'000), "c"); }
// "/*/*" holds "*/" at every other place; with a blank between them no "/*"
// is ever closed.
void BM_SlashStarAtLimit(benchmark::State& state) { colour(state, repeated("/*", highlightLimit), "c"); }
void BM_UnclosedSlashStarsAtLimit(benchmark::State& state) { colour(state, repeated("/* ", highlightLimit), "c"); }
void BM_HtmlCommentOpenersAtLimit(benchmark::State& state) { colour(state, repeated("<!--", highlightLimit), "html"); }
void BM_UnclosedTagsAtLimit(benchmark::State& state) { colour(state, repeated("<a", highlightLimit), "html"); }
void BM_UnclosedQuotesAtLimit(benchmark::State& state) { colour(state, repeated("\"\\\"'\\'", highlightLimit), "js"); }
void BM_SourceAtLimit(benchmark::State& state) { colour(state, source(highlightLimit), "cpp"); }
void BM_Source5MB(benchmark::State& state) { colour(state, source(5 * 1024 * 1024), "cpp"); }

// ICU's backtracking engine on unclosed "/*": twice the text, four times the time.
void BM_ReferenceUnclosedSlashStars(benchmark::State& state) {
  QString text = repeated("/* ", state.range(0));
  UErrorCode status = U_ZERO_ERROR;
  UParseError error;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString(u"//[^\\n]*|/\\*[\\s\\S]*?\\*/"), 0, error, status));
  icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  double longest = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    int matches = 0;
    while (matcher->find(status)) ++matches;
    benchmark::DoNotOptimize(matches);
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["units"] = static_cast<double>(text.size());
  state.counters["longest_ms"] = longest * 1e3;
}

}  // namespace

BENCHMARK(BM_SlashStar300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlashStarAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedSlashStarsAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCommentOpenersAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedTagsAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedQuotesAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceAtLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Source5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceUnclosedSlashStars)->Arg(5'000)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
