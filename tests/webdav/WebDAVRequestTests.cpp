// Request shapes and answers that the real server can't be made to produce,
// against a small scripted HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include "WebDAVTestSupport.h"
#include "clients/TemporaryFolder.h"

namespace velto {
namespace {

using test::FakeHttpServer;
using test::httpAnswer;

// Creating a client sends nothing; tests that count requests rely on that. The user u and the
// default password pw also form the Basic header that the credentials test compares with, so
// changing either breaks it.
WebDAVClient fakeClient(const FakeHttpServer& server, const std::string& password = "pw") {
  return WebDAVClient(ConnectionProfile("f", ProtocolType::webdav, "127.0.0.1", server.port(), "u", false, "", ""),
                      password);
}

using velto::test::ProgressLog;
using velto::test::veltoErrorOf;

// Entries carry an href and no properties, so each one lists as a plain file without size or
// dates, even when its href ends in a slash. Hrefs are inserted as they are and must already be
// percent-encoded and valid XML.
std::string multistatusOf(const std::vector<std::string>& hrefs) {
  std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (auto& href : hrefs) body += "<D:response><D:href>" + href + "</D:href></D:response>";
  return body + "</D:multistatus>";
}

// Runs the client's calls one after another and compares the server's record with a list in the
// same order. Nine calls make ten requests, because the rename sends two; a call added here needs
// its row at the same place below.
TEST(WebDAVRequests, SendTheSpecifiedMethodsPathsAndHeaders) {
  FakeHttpServer server([](const FakeHttpServer::Request& r, size_t) {
    // rfind with position 0 can match only at the very start, so this tests the request method.
    if (r.line.rfind("PROPFIND", 0) == 0) return httpAnswer(207, "Multi-Status", multistatusOf({"/photos/"}));
    if (r.line.rfind("GET", 0) == 0) return httpAnswer(200, "OK", "whole");
    // Covers MKCOL, DELETE, MOVE and PUT. For the MOVE a 201 settles the matter, so no further
    // PROPFIND follows it in the record.
    return httpAnswer(201, "Created", "");
  });
  auto client = fakeClient(server);
  test::ScratchDir local("shape");
  test::writeFile(local / "up", "upload body");
  // Five bytes are far fewer than the offset 1000 asked for below. That does no harm here, because
  // the server sends the whole file with a 200 and the offset no longer matters.
  test::writeFile(local / "resume", "01234");

  EXPECT_EQ(client.connect(), "/");
  client.list("/photos");
  client.createDirectory("/new folder");
  client.deleteItem("/dir", true);
  client.deleteItem("/dir/f", false);
  client.rename("/dir/a.txt", "/dir/b c#.txt");
  client.download("/f.bin", local / "down", nullptr);
  client.download("/f.bin", local / "resume", 1000, nullptr);
  client.upload(local / "up", "/f.bin", nullptr);

  // The port belongs to the expected value both in the Host header and in the absolute URL of the
  // MOVE's Destination.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string propfind =
      "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/>"
      "<D:getlastmodified/><D:creationdate/></D:prop></D:propfind>";
  // The literal above must match the sent body byte for byte; whoever changes the requested
  // properties has to change this length as well.
  ASSERT_EQ(propfind.size(), 153u);
  struct Expected {
    std::string line;
    // Headers that are not named in a row are not checked. Names are in lower case, the form in
    // which the server's record is looked up.
    std::map<std::string, std::string> headers;  // "" = must be absent
    std::string body;
  };
  const std::vector<Expected> expected = {
      {"PROPFIND / HTTP/1.1", {{"depth", "0"}, {"content-type", "application/xml"}, {"host", host}}, propfind},
      {"PROPFIND /photos/ HTTP/1.1", {{"depth", "1"}, {"content-type", "application/xml"}}, propfind},
      // A folder is made in the collection form, which every server takes.
      {"MKCOL /new%20folder/ HTTP/1.1", {{"depth", ""}}, ""},
      {"DELETE /dir/ HTTP/1.1", {}, ""},
      {"DELETE /dir/f HTTP/1.1", {}, ""},
      // The rename first looks whether its source is a folder.
      {"PROPFIND /dir/ HTTP/1.1", {{"depth", "1"}}, propfind},
      {"MOVE /dir/a.txt HTTP/1.1", {{"destination", "http://" + host + "/dir/b%20c%23.txt"}, {"overwrite", "F"}}, ""},
      {"GET /f.bin HTTP/1.1", {{"range", ""}}, ""},
      {"GET /f.bin HTTP/1.1", {{"range", "bytes=1000-"}}, ""},
      {"PUT /f.bin HTTP/1.1", {{"content-length", "11"}}, "upload body"},
  };
  auto requests = server.requests();
  // Stops the test on a mismatch, as the loop below indexes both lists with the same i.
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].line);
    EXPECT_EQ(requests[i].line, expected[i].line);
    for (auto& [name, value] : expected[i].headers) {
      // Absence has to be asked with count(). In the other branch operator[] adds an empty value
      // for an absent header, which then differs from the expected text and fails the check.
      if (value.empty())
        EXPECT_EQ(requests[i].headers.count(name), 0u) << name;
      else
        EXPECT_EQ(requests[i].headers[name], value) << name;
    }
    EXPECT_EQ(requests[i].body, expected[i].body);
  }
  // The 200 answer to the ranged request replaced the local file.
  EXPECT_EQ(test::readFile(local / "resume"), "whole");
}

TEST(WebDAVRequests, ListingKeepsOnlyDirectChildren) {
  FakeHttpServer server([](const FakeHttpServer::Request&, size_t) {
    // Only three of the thirteen hrefs are direct children. The folder itself comes back with and
    // without its slash and is dropped both times. Encoded characters must not hide anything:
    // a%2Fb.txt decodes to a name with a slash, %2E%2E to the parent folder, and %00 to a NUL
    // byte. Of the absolute URL only the path counts, so its foreign host does not matter.
    return httpAnswer(207, "Multi-Status",
                      multistatusOf({"/f/", "/f", "/f/ok.txt", "/f/sub/", "/other/x.txt", "/f/sub/deep.txt",
                                     "/f/a%2Fb.txt", "/f/%2E%2E", "/f/..%2Fescape", "/f/nul%00.txt", "/f/.",
                                     "http://elsewhere.invalid:1/f/abs.txt", "/"}));
  });
  auto client = fakeClient(server);
  std::vector<std::string> paths;
  for (auto& item : client.list("/f/")) paths.push_back(item.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/f/ok.txt", "/f/sub", "/f/abs.txt"}));
}

TEST(WebDAVRequests, MapsStatusesToErrors) {
  struct Case {
    int status;
    VeltoError expected;
  };
  // The errors name the path just as the caller gave it, double slash included. Statuses without
  // an error of their own become a server error that carries the number.
  const Case cases[] = {
      {401, VeltoError::authenticationFailed()},
      {403, VeltoError::permissionDenied("/a//b")},
      {404, VeltoError::notFound("/a//b")},
      {301, VeltoError::server("The server replied with HTTP 301.")},
      {416, VeltoError::server("The server replied with HTTP 416.")},
      {500, VeltoError::server("The server replied with HTTP 500.")},
      {507, VeltoError::server("The server replied with HTTP 507.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeHttpServer server([&](const FakeHttpServer::Request&, size_t) {
      return httpAnswer(c.status, "X", "<html>no</html>", c.status == 301 ? "Location: /elsewhere\r\n" : "");
    });
    auto client = fakeClient(server);
    EXPECT_EQ(veltoErrorOf([&] { client.createDirectory("/a//b"); }), c.expected);
    // One request means that no status was retried and the Location of the 301 was not followed.
    // The 401 comes without a challenge, so there is nothing to answer with credentials.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // A 2xx PROPFIND whose body is no multistatus lists nothing, without error.
  FakeHttpServer html([](const FakeHttpServer::Request&, size_t) { return httpAnswer(200, "OK", "<html><p>hi"); });
  auto client = fakeClient(html);
  EXPECT_TRUE(client.list("/").empty());
}

// A 207 body with one response per (href, status line).
std::string multistatusWith(const std::vector<std::pair<std::string, std::string>>& responses) {
  // The status sits directly in the response and not in a propstat. The MOVE test writes out the
  // propstat form by hand.
  std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (auto& [href, status] : responses)
    body += "<D:response><D:href>" + href + "</D:href><D:status>" + status + "</D:status></D:response>";
  return body + "</D:multistatus>";
}

// What a MOVE's answer says on its own: 201 and 204 are done, a 207 fails
// with its first failed inner status, anything else in 200-299 is open.
TEST(WebDAVRequests, AMoveAnswerIsReadForWhatItSays) {
  using Kind = WebDAVClient::MoveAnswer::Kind;
  // A failure inside a propstat has to count just like a response's own status.
  const std::string propstat403 =
      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/b.txt</D:href><D:propstat><D:prop/>"
      "<D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat></D:response></D:multistatus>";
  // An unclear answer keeps the outer status, so a 207 whose inner statuses are all successes or
  // unreadable reports 207. A failed one reports the inner status: of 204 and 507 it is 507.
  // Status 0 is unclear as well, while 302 counts as failed.
  const struct {
    long status;
    std::string body;
    WebDAVClient::MoveAnswer expected;
  } cases[] = {
      {201, "", {Kind::done, 201}},
      {204, "", {Kind::done, 204}},
      {207, multistatusWith({{"/d/b.txt", "HTTP/1.1 423 Locked"}}), {Kind::failed, 423}},
      {207,
       multistatusWith({{"/d/x", "HTTP/1.1 204 No Content"}, {"/d/y", "HTTP/1.1 507 Insufficient Storage"}}),
       {Kind::failed, 507}},
      {207, propstat403, {Kind::failed, 403}},
      {207, multistatusWith({{"/d/b.txt", "HTTP/1.1 201 Created"}}), {Kind::unclear, 207}},
      {207, multistatusWith({{"/d/b.txt", "HTTP/1.1 4xx Odd"}}), {Kind::unclear, 207}},
      {207, "", {Kind::unclear, 207}},
      {207, "<html>not xml", {Kind::unclear, 207}},
      {200, "", {Kind::unclear, 200}},
      {202, "", {Kind::unclear, 202}},
      {0, "", {Kind::unclear, 0}},
      {412, "", {Kind::failed, 412}},
      {423, "", {Kind::failed, 423}},
      {502, "", {Kind::failed, 502}},
      {302, "", {Kind::failed, 302}},
  };
  for (const auto& c : cases) {
    auto answer = WebDAVClient::readMoveAnswer(c.status, c.body);
    // The casts give gtest plain integers to print when the kinds differ.
    EXPECT_EQ(static_cast<int>(answer.kind), static_cast<int>(c.expected.kind)) << c.status << " " << c.body;
    EXPECT_EQ(answer.status, c.expected.status) << c.status << " " << c.body;
  }
}

// A MOVE whose answer is a 207 with a failed inner status fails with it; one
// whose 2xx answer says neither counts only when the folder shows the move.
TEST(WebDAVRequests, AMoveSucceedsOnlyWhenItsAnswerOrTheFolderSaysItHappened) {
  // A failed inner status is reported against the source /d/a.txt, though the href that failed is
  // the target. For an open answer the target's presence alone proves nothing, since an older file
  // may have been there: with a.txt and b.txt both listed, the move did not happen.
  const struct {
    const char* label;
    int status;
    std::string body;
    // The same listing answers each PROPFIND, including the look that rename takes before its
    // MOVE. In the moved cases the source is therefore absent from the start, and the client must
    // still send the MOVE.
    std::vector<std::string> folderAfter;  // what PROPFIND of /d/ lists
    std::optional<VeltoError> expected;    // nothing: success
  } cases[] = {
      {"207, target locked",
       207,
       multistatusWith({{"/d/b.txt", "HTTP/1.1 423 Locked"}}),
       {"/d/", "/d/a.txt", "/d/b.txt"},
       VeltoError::server("The server replied with HTTP 423.")},
      {"207, forbidden",
       207,
       multistatusWith({{"/d/b.txt", "HTTP/1.1 403 Forbidden"}}),
       {"/d/", "/d/a.txt"},
       VeltoError::permissionDenied("/d/a.txt")},
      {"200, moved", 200, "", {"/d/", "/d/b.txt"}, std::nullopt},
      {"200, not moved",
       200,
       "",
       {"/d/", "/d/a.txt", "/d/b.txt"},
       VeltoError::server("The server replied with HTTP 200 without moving “/d/a.txt”.")},
      {"202, not there yet",
       202,
       "",
       {"/d/", "/d/a.txt"},
       VeltoError::server("The server replied with HTTP 202 without moving “/d/a.txt”.")},
      {"207 without failures, moved",
       207,
       multistatusWith({{"/d/b.txt", "HTTP/1.1 201 Created"}}),
       {"/d/", "/d/b.txt"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both calls must read the answer alike, so each case runs once for each with its own server
    // and client.
    for (bool replace : {false, true}) {
      SCOPED_TRACE(replace ? "replace" : "rename");
      FakeHttpServer server([&](const FakeHttpServer::Request& r, size_t) {
        if (r.line.rfind("PROPFIND", 0) == 0) return httpAnswer(207, "Multi-Status", multistatusOf(c.folderAfter));
        return httpAnswer(c.status, "X", c.body);
      });
      auto client = fakeClient(server);
      auto move = [&] {
        if (replace)
          client.replace("/d/a.txt", "/d/b.txt");
        else
          client.rename("/d/a.txt", "/d/b.txt");
      };
      if (c.expected) {
        auto error = veltoErrorOf(move);
        EXPECT_EQ(error, *c.expected) << error.description();
      } else {
        EXPECT_NO_THROW(move());
      }
    }
  }
}

TEST(WebDAVRequests, RedirectsAreNotFollowed) {
  // Must exist before the other server, whose Location header needs its port. Its 200 would make a
  // followed redirect look like a successful download.
  FakeHttpServer target([](const FakeHttpServer::Request&, size_t) { return httpAnswer(200, "OK", "stolen"); });
  const std::string location = "Location: http://127.0.0.1:" + std::to_string(target.port()) + "/x\r\n";
  FakeHttpServer server([&](const FakeHttpServer::Request& r, size_t) {
    // Asks for the password first, so the redirect reaches a client that is already sending
    // credentials, which must not travel on to another server.
    if (!r.headers.count("authorization"))
      return httpAnswer(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"r\"\r\n");
    return httpAnswer(302, "Found", "", location);
  });
  auto client = fakeClient(server);
  test::ScratchDir local("redirect");
  test::writeFile(local / "dest", "before");
  EXPECT_EQ(veltoErrorOf([&] { client.download("/f", local / "dest", nullptr); }).description(),
            "The server replied with HTTP 302.");
  EXPECT_EQ(veltoErrorOf([&] { client.list("/"); }).description(), "The server replied with HTTP 302.");
  EXPECT_EQ(test::readFile(local / "dest"), "before");
  // Counts connections and not requests, so even connecting without sending anything would fail
  // the test.
  EXPECT_EQ(target.connections(), 0u);
}

TEST(WebDAVRequests, A206IsAppendedOnlyAtTheAskedOffset) {
  enum Outcome { appended, refused, fileError };
  struct Case {
    const char* label;
    std::string contentRange;  // header line, or empty for none
    std::string body;
    std::string localStart;  // the local file before; the offset is always 5
    Outcome outcome;
  };
  // The offset is 5 throughout. 01234zz is cut back to five bytes before 56789 is added, giving
  // 0123456789. A file of three bytes would get a gap, so that is a local file error. Appending a
  // range from 0 would repeat the start, and one from 7 would lose bytes 5 and 6. Without
  // Content-Range the position is unconfirmed, so the body is refused although it would have
  // fitted.
  const Case cases[] = {
      {"the asked range", "Content-Range: bytes 5-9/10\r\n", "56789", "01234", appended},
      {"a local file longer than the offset", "Content-Range: bytes 5-9/10\r\n", "56789", "01234zz", appended},
      {"a local file shorter than the offset", "Content-Range: bytes 5-9/10\r\n", "56789", "012", fileError},
      {"a range from the start", "Content-Range: bytes 0-9/10\r\n", "0123456789", "01234", refused},
      {"a range further on", "Content-Range: bytes 7-9/10\r\n", "789", "01234", refused},
      {"no Content-Range", "", "56789", "01234", refused},
  };
  // Static, because the environment variable set next holds for the whole process and is not put
  // back; the folder has to outlive this test.
  static test::ScratchDir runtime("runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHttpServer server([&](const FakeHttpServer::Request&, size_t) {
      return httpAnswer(206, "Partial Content", c.body, c.contentRange);
    });
    auto client = fakeClient(server);
    test::ScratchDir local("range");
    test::writeFile(local / "f", c.localStart);
    switch (c.outcome) {
      case appended:
        client.download("/f", local / "f", 5, nullptr);
        EXPECT_EQ(test::readFile(local / "f"), "0123456789");
        break;
      case refused:
        EXPECT_EQ(veltoErrorOf([&] { client.download("/f", local / "f", 5, nullptr); }).kind(),
                  VeltoError::Kind::server);
        // The file is compared with its starting content, so a refused answer may not even have
        // shortened it.
        EXPECT_EQ(test::readFile(local / "f"), c.localStart);
        break;
      case fileError:
        EXPECT_THROW(client.download("/f", local / "f", 5, nullptr), FileError);
        EXPECT_EQ(test::readFile(local / "f"), c.localStart);
        break;
    }
    // Checked after each outcome, so neither a success nor an error may leave a temporary file.
    EXPECT_TRUE(test::filesBelow(privateTemporaryFolder()).empty());
  }
}

TEST(WebDAVRequests, BrokenAnswersLeaveNothingBehind) {
  struct Case {
    const char* label;
    std::string answer;
    // The two kinds arrive as different exception types: a broken connection as a VeltoError, an
    // answer that can't be understood as a TransportError.
    bool isConnectionFailure;  // else an untranslated transport error
  };
  // The first answer promises 100000 bytes and ends after 5000. Those bytes did arrive, yet none
  // may reach the destination.
  const Case cases[] = {
      {"connection closed inside the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(5000, 'x'), true},
      {"nothing at all", "", true},
      {"not HTTP", "garbage garbage\r\nConnection: close\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHttpServer server([&](const FakeHttpServer::Request&, size_t) { return c.answer; });
    auto client = fakeClient(server);
    test::ScratchDir local("broken");
    test::writeFile(local / "dest", "before");
    // An exception of another type is not caught here and is left to gtest, which reports it as a
    // failure.
    try {
      client.download("/f", local / "dest", nullptr);
      ADD_FAILURE() << "no error";
    } catch (const VeltoError& e) {
      EXPECT_TRUE(c.isConnectionFailure) << e.what();
      EXPECT_EQ(e.kind(), VeltoError::Kind::connectionFailed);
    } catch (const TransportError& e) {
      EXPECT_FALSE(c.isConnectionFailure) << e.what();
    }
    EXPECT_EQ(test::readFile(local / "dest"), "before");
    // The listing must hold dest alone, so a part file left beside it would show.
    EXPECT_EQ(test::filesBelow(local.path()), std::vector<std::string>{"dest"});
  }
}

TEST(WebDAVRequests, CredentialsAreOfferedOncePerChallenge) {
  // Digest: the challenge is answered once; a second challenge ends it.
  FakeHttpServer digest([](const FakeHttpServer::Request&, size_t) {
    // Sends the same challenge whatever the request carries, so an answered challenge looks to the
    // client like refused credentials.
    return httpAnswer(401, "Unauthorized", "",
                      "WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", algorithm=MD5\r\n");
  });
  auto client = fakeClient(digest);
  EXPECT_EQ(veltoErrorOf([&] { client.list("/"); }).kind(), VeltoError::Kind::authenticationFailed);
  auto requests = digest.requests();
  // The first request goes out bare and the second answers the challenge. A third would mean that
  // the client keeps trying a password that was turned down.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
  EXPECT_EQ(requests[1].headers["authorization"].rfind("Digest username=\"u\"", 0), 0u);

  // Basic: once the server asked for it and took it, later requests carry it
  // from the start.
  FakeHttpServer basic([](const FakeHttpServer::Request& r, size_t) {
    // The request is const here, so the header is read with at() after count() has shown that it
    // exists.
    if (r.headers.count("authorization") && r.headers.at("authorization") == "Basic dTpwdw==")  // u:pw
      return httpAnswer(207, "Multi-Status", multistatusOf({"/"}));
    return httpAnswer(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"r\"\r\n");
  });
  auto second = fakeClient(basic);
  second.list("/");
  // One request is refused with 401 and its repeat with credentials succeeds.
  EXPECT_EQ(basic.requests().size(), 2u);
  second.list("/");
  second.connect();
  // list and connect add one request each to the first two. Were the credentials not kept, each
  // would cost another 401 round and the total would be 6.
  EXPECT_EQ(basic.requests().size(), 4u);
}

}  // namespace
}  // namespace velto
