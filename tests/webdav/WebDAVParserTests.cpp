/*
 * Feeds literal multistatus XML and single property texts to WebDAVParser and compares what comes
 * back with written-out results, without a server. Small helpers build both sides: some wrap hrefs
 * and properties into a body, others make the FileItem values that body should turn into. Whole
 * bodies go through parse(), or through feed() and finish() in pieces, and both ways must agree.
 * The readers for dates, lengths and status lines are also called directly, since a refused value
 * in a listing shows only as a default. The tests share nothing but constant texts and these
 * helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clients/webdav/WebDAVParser.h"

namespace velto {
namespace {

// Returning an optional lets a call stand beside std::nullopt in a conditional expression, as the
// date test needs.
std::optional<Date> at(double unixSeconds) { return Date::fromUnix(unixSeconds); }

// The defaults are what a listing shows for a property that is absent or unreadable: size 0 and no
// dates. A case therefore names only the values it expects to be read.
FileItem item(std::string path, bool isDirectory, int64_t size = 0, std::optional<Date> modified = std::nullopt,
              std::optional<Date> created = std::nullopt) {
  return FileItem(std::move(path), std::nullopt, isDirectory, false, size, modified, created);
}

// A body as Apache's mod_dav sends it for the client's PROPFIND (captured
// from the test server): prefixes D:, lp1: and g0: all for DAV:, the folder's
// own entry first, getcontentlength in a 404 propstat for folders.
const char* apacheBody = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/" xmlns:g0="DAV:">
<D:href>/wdprobe/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:getlastmodified>Thu, 17 Dec 2026 05:45:18 GMT</lp1:getlastmodified>
<lp1:creationdate>2026-12-17T05:45:18Z</lp1:creationdate>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
<D:propstat>
<D:prop>
<g0:getcontentlength/>
</D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/" xmlns:g0="DAV:">
<D:href>/wdprobe/sub/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:getlastmodified>Thu, 17 Dec 2026 05:45:18 GMT</lp1:getlastmodified>
<lp1:creationdate>2026-12-17T05:45:18Z</lp1:creationdate>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
<D:propstat>
<D:prop>
<g0:getcontentlength/>
</D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/wdprobe/a%20b%23c.txt</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype/>
<lp1:getcontentlength>3</lp1:getcontentlength>
<lp1:getlastmodified>Thu, 17 Dec 2026 05:45:18 GMT</lp1:getlastmodified>
<lp1:creationdate>2026-12-17T05:45:18Z</lp1:creationdate>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";

// One response in the default namespace form, with the given href and props.
std::string response(const std::string& href, const std::string& props = "") {
  // Both arguments go in as raw XML without escaping, so a case can pass nested elements, comments
  // or its own xmlns, and must itself keep the markup well formed. The status is 200 for each
  // response built here.
  return "<response><href>" + href + "</href><propstat><prop>" + props +
         "</prop><status>HTTP/1.1 200 OK</status></propstat></response>";
}
// The default xmlns on this root is what puts the unprefixed elements from response() into DAV:.
std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">" + responses + "</multistatus>";
}

// Each level multiplies the text tenfold: fully expanded this is 10^9 "lol"s.
const char* billionLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<multistatus xmlns="DAV:"><response><href>/dav/first.txt</href></response>
<response><href>/dav/&lol9;</href></response><response><href>/dav/after.txt</href></response></multistatus>)";

// The expected path is /dav/x.txt: the reference adds nothing to the name, while text read from
// the file would show up between the slash and the x.
const char* externalEntity = R"(<?xml version="1.0"?>
<!DOCTYPE multistatus [ <!ENTITY secret SYSTEM "file:///etc/passwd"> ]>
<multistatus xmlns="DAV:"><response><href>/dav/&secret;x.txt</href></response></multistatus>)";

// Keeps everything up to and including the first occurrence of the marker. The marker must occur
// in the body: otherwise npos plus the marker's size wraps round to a small number and only a few
// leading characters remain.
std::string cutAfter(const std::string& body, const std::string& marker) {
  return body.substr(0, body.find(marker) + marker.size());
}

struct ParseCase {
  const char* label;
  std::string body;
  std::vector<FileItem> expected;
};

// A value that can't be read costs only that value, not its item: 12a, -5 and a number beyond
// int64 give size 0, and each date property takes only its own form, so /b ends up without dates.
// Text on both sides of an XML comment is joined, so 4 and 2 give 42.
TEST(WebDAVParser, ReadsMultistatusBodies) {
  // 20804 whole days since 1970 make 1797465600 seconds, and 05:45:18 adds 20718.
  const double apacheTime = 1797486318;  // Thu, 17 Dec 2026 05:45:18 GMT
  // 19723 whole days make 1704067200 seconds, and ten hours add 36000.
  const double jan1 = 1704103200;        // Mon, 01 Jan 2024 10:00:00 GMT
  std::string apache = apacheBody;
  // The expected paths show how an href is normalised: scheme, host, query and fragment go, a
  // trailing slash goes, doubled slashes and .. are resolved, and a leading slash is added, so
  // dav//z.txt becomes /dav/z.txt and an empty href becomes /. Escapes are decoded only where that
  // gives valid text: %zz is not hex and %FF is not UTF-8, so both stay as written.
  const std::vector<ParseCase> cases = {
      {"Apache's own answer, document order, folder entry included",
       apache,
       {item("/wdprobe", true, 0, at(apacheTime), at(apacheTime)),
        item("/wdprobe/sub", true, 0, at(apacheTime), at(apacheTime)),
        item("/wdprobe/a b#c.txt", false, 3, at(apacheTime), at(apacheTime))}},
      {"prefix d: and absolute hrefs",
       R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>http://127.0.0.1:8080/dav/x.txt</d:href>
          <d:propstat><d:prop><d:getcontentlength>12</d:getcontentlength></d:prop></d:propstat></d:response>
          <d:response><d:href>https://example.invalid:443/dav/My%20Files/?q=1#frag</d:href>
          <d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat>
          </d:response></d:multistatus>)",
       {item("/dav/x.txt", false, 12), item("/dav/My Files", true)}},
      {"default namespace, foreign namespace with the same local names counts",
       multistatus(response("/dav/a/", "<resourcetype><collection/></resourcetype>") +
                   response("/dav/b.bin", "<x:getcontentlength xmlns:x=\"urn:other\">5</x:getcontentlength>")),
       {item("/dav/a", true), item("/dav/b.bin", false, 5)}},
      {"percent-encoding",
       multistatus(response("/dav/%C3%A9t%C3%A9.txt") + response("/dav/100%25%20done") + response("/dav/%zz.txt") +
                   response("/dav/%FF.txt") + response("/dav/x/../y.txt") + response("dav//z.txt") +
                   response("/dav/q.txt?x=1") + response("/dav/not encoded") + response("")),
       {item("/dav/été.txt", false), item("/dav/100% done", false), item("/dav/%zz.txt", false),
        item("/dav/%FF.txt", false), item("/dav/y.txt", false), item("/dav/z.txt", false), item("/dav/q.txt", false),
        item("/dav/not encoded", false), item("/", false)}},
      {"property values: spaces, bad numbers, date forms, values split by comments",
       multistatus(response("/a",
                            "<getcontentlength> \n 42 \n</getcontentlength>"
                            "<getlastmodified>Mon, 01 Jan 2024 10:00:00 GMT</getlastmodified>"
                            "<creationdate>2024-01-01T10:00:00Z</creationdate>") +
                   response("/b",
                            "<getcontentlength>12a</getcontentlength>"
                            "<getlastmodified>2024-01-01T10:00:00Z</getlastmodified>"
                            "<creationdate>2024-01-01T10:00:00.123Z</creationdate>") +
                   response("/c",
                            "<getcontentlength></getcontentlength>"
                            "<creationdate>2024-01-01T11:00:00+01:00</creationdate>") +
                   response("/d", "<getcontentlength>99999999999999999999</getcontentlength>") +
                   response("/e", "<getcontentlength>4<!-- split -->2</getcontentlength>") +
                   response("/f", "<getcontentlength>-5</getcontentlength>") +
                   response("/g", "<getcontentlength>9223372036854775807</getcontentlength>")),
       {item("/a", false, 42, at(jan1), at(jan1)), item("/b", false, 0), item("/c", false, 0, std::nullopt, at(jan1)),
        item("/d", false, 0), item("/e", false, 42), item("/f", false, 0), item("/g", false, INT64_MAX)}},
      {"a document cut off in its third response keeps the first two",
       cutAfter(multistatus(response("/one") + response("/two") + response("/three")), "/three</href><propstat>"),
       {item("/one", false), item("/two", false)}},
      {"not XML", "<html><body>Welcome</body></html oops", {}},
      {"empty body", "", {}},
      {"entity expansion stops the parse without expanding", billionLaughs, {item("/dav/first.txt", false)}},
      {"an external entity is never read", externalEntity, {item("/dav/x.txt", false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The time limit catches entity expansion that grinds on before it is given up, which the item
    // list alone would not show.
    auto started = std::chrono::steady_clock::now();
    auto items = WebDAVParser::parse(c.body);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Compares number and order as well as content. A response counts once it is closed: in the
    // cut document the third href is complete but its response is not, so it yields no item. After
    // the entity expansion stops the parse, after.txt is not listed either.
    EXPECT_EQ(items, c.expected);
  }
}

TEST(WebDAVParser, FedInPiecesGivesTheSameItems) {
  std::string body = apacheBody;
  // With a piece of 1 each byte comes in its own call, so tags, dates and percent escapes are all
  // split; 7 and 64 move the breaks elsewhere. Each size gets a new parser, because one collects a
  // single document.
  for (size_t piece : {1, 7, 64}) {
    WebDAVParser parser;
    // Here at is the byte offset and hides the helper of the same name. std::min shortens the last
    // piece so that feed() is not told to read past the end of the body.
    for (size_t at = 0; at < body.size(); at += piece) parser.feed(body.data() + at, std::min(piece, body.size() - at));
    EXPECT_EQ(parser.finish(), WebDAVParser::parse(body)) << piece;
  }
}

TEST(WebDAVParser, ReadsDatesInTheirFixedForms) {
  const double jan1 = 1704103200;
  // An empty optional means that the reader must refuse the text. No row expects both readers to
  // accept it.
  struct Case {
    const char* text;
    std::optional<double> rfc1123;
    std::optional<double> iso8601;
  };
  // Offsets are taken off to reach UTC: 12:00 at +02:00 and 05:30 at -0430 are both 10:00, hence
  // jan1. The calendar is checked too: 29 Feb 2024 is 19782 days after 1970, or 1709164800, while
  // 30 Feb, month 13 and hour 24 are refused instead of rolling over.
  const Case cases[] = {
      {"Mon, 01 Jan 2024 10:00:00 GMT", jan1, std::nullopt},
      {"Mon, 1 Jan 2024 10:00:00 UTC", jan1, std::nullopt},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800, std::nullopt},
      {"Thu, 30 Feb 2024 00:00:00 GMT", std::nullopt, std::nullopt},
      {"Monday, 01-Jan-24 10:00:00 GMT", std::nullopt, std::nullopt},
      {"Mon Jan  1 10:00:00 2024", std::nullopt, std::nullopt},
      {"Mon, 01 Jan 2024 10:00:00 GMT trailing", std::nullopt, std::nullopt},
      {"Mon, 01 Jan 2024 24:00:00 GMT", std::nullopt, std::nullopt},
      {"2024-01-01T10:00:00Z", std::nullopt, jan1},
      {"2024-01-01T12:00:00+02:00", std::nullopt, jan1},
      {"2024-01-01T05:30:00-0430", std::nullopt, jan1},
      {"2024-01-01T10:00:00.123Z", std::nullopt, std::nullopt},
      {"2024-01-01 10:00:00Z", std::nullopt, std::nullopt},
      {"2024-01-01T10:00:00", std::nullopt, std::nullopt},
      {"2024-13-01T10:00:00Z", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both readers get each text, so a row also proves that the other form is not accepted by
    // mistake.
    auto rfc = WebDAVParser::readRFC1123(c.text);
    auto iso = WebDAVParser::readISO8601(c.text);
    EXPECT_EQ(rfc, c.rfc1123 ? at(*c.rfc1123) : std::nullopt);
    EXPECT_EQ(iso, c.iso8601 ? at(*c.iso8601) : std::nullopt);
  }
}

TEST(WebDAVParser, ReadsContentLengthsStrictly) {
  // Zero is the answer for each refused text, so a caller can't tell it from a real length of 0.
  // Nothing is clamped or read in part: one above INT64_MAX gives 0 and not INT64_MAX, and 12a
  // gives 0 and not 12.
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-3", 0},  // below zero: unknown
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"18446744073709551616", 0},
      {"12a", 0},
      {"", 0},
      {"+", 0},
      {"1 2", 0},
      {"0x10", 0},
  };
  for (auto [text, value] : cases) EXPECT_EQ(WebDAVParser::readContentLength(text), value) << text;
}

TEST(WebDAVParser, ReadsStatusLinesAndTheStatusesOfAMultistatus) {
  // The code must be exactly three digits after the HTTP version: 4235 is refused, not shortened
  // to 423. The reason phrase may be absent, as with 204. Empty braces stand for no status.
  const std::pair<const char*, std::optional<long>> lines[] = {
      {"HTTP/1.1 423 Locked", 423}, {"HTTP/1.1 204", 204},     {"HTTP/2 507 Insufficient Storage", 507},
      {"HTTP/1.1 4235 Odd", {}},    {"HTTP/1.1 42 Short", {}}, {"HTTP/1.1 4x3 Odd", {}},
      {"423 Locked", {}},           {"HTTP/1.1", {}},          {"", {}},
  };
  for (auto [line, code] : lines) EXPECT_EQ(WebDAVParser::readStatusLine(line), code) << line;

  // A response's own status and its propstats' statuses, in document order, whatever the prefix; a body cut
  // short keeps what came before the cut.
  const std::string body =
      "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\">"
      "<a:response><a:href>/d/x</a:href><a:status> HTTP/1.1 423 Locked </a:status></a:response>"
      "<a:response><a:href>/d/y</a:href><a:propstat><a:prop/><a:status>HTTP/1.1 200 OK</a:status></a:propstat>"
      "<a:propstat><a:prop/><a:status>HTTP/1.1 403 Forbidden</a:status></a:propstat></a:response>"
      "<a:response><a:href>/d/z</a:href><a:status>not a status</a:status></a:response>"
      "</a:multistatus>";
  // Spaces around the first status are ignored, and the unreadable one of /d/z adds no entry, so
  // the list may be shorter than the number of status elements.
  EXPECT_EQ(WebDAVParser::statusesIn(body), (std::vector<long>{423, 200, 403}));
  EXPECT_EQ(WebDAVParser::statusesIn(body.substr(0, body.find("/d/y"))), (std::vector<long>{423}));
  EXPECT_TRUE(WebDAVParser::statusesIn("<html>").empty());
}

}  // namespace
}  // namespace velto
