#include <gtest/gtest.h>

#include "model/ConnectionProfile.h"
#include "model/FileItem.h"
#include "model/Json.h"

using namespace velto;

TEST(FileItemJson, RoundTripKeepsDatesExactlyAndWritesOptionalsOnlyWhenPresent) {
  FileItem item("/srv/a b.txt", std::nullopt, false, true, 1234567890123LL, Date{789456123.123456789}, Date{-0.000001},
                std::string("rwxr-xr-x"));
  auto json = item.toJson();
  auto back = FileItem::fromJson(Json::parse(json.dump()));
  EXPECT_EQ(back, item);
  EXPECT_EQ(back.modified.value().secondsSince2001, 789456123.123456789);

  FileItem bare("/x", std::nullopt, true, false, 0);
  auto bareJson = bare.toJson();
  EXPECT_FALSE(bareJson.contains("modified"));
  EXPECT_FALSE(bareJson.contains("created"));
  EXPECT_FALSE(bareJson.contains("permissions"));
  EXPECT_EQ(FileItem::fromJson(bareJson), bare);
}

TEST(FileItemJson, StrictDecoding) {
  const Json good = {{"path", "/a"}, {"name", "a"}, {"isDirectory", false}, {"isSymlink", false}, {"size", 3}};
  EXPECT_NO_THROW(FileItem::fromJson(good));
  auto withNulls = good;
  withNulls["modified"] = nullptr;
  withNulls["extra"] = "ignored";
  EXPECT_FALSE(FileItem::fromJson(withNulls).modified.has_value());

  struct Case {
    const char* what;
    const char* key;
    Json value;  // null here means: remove the key
  };
  const Case failures[] = {
      {"missing size", "size", nullptr},
      {"missing path", "path", nullptr},
      {"size as text", "size", "3"},
      {"size as fraction", "size", 3.5},
      {"isDirectory as number", "isDirectory", 1},
      {"name as number", "name", 7},
      {"modified as text", "modified", "yesterday"},
      {"permissions as number", "permissions", 755},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    auto j = good;
    if (c.value.is_null())
      j.erase(c.key);
    else
      j[c.key] = c.value;
    EXPECT_THROW(FileItem::fromJson(j), DecodingError);
  }
  EXPECT_THROW(FileItem::fromJson(Json::array()), DecodingError);
}

TEST(ProtocolType, FactsAndRawValues) {
  struct Case {
    ProtocolType type;
    const char* raw;
    const char* display;
    int64_t port;
    bool anonymous;
  };
  const Case cases[] = {
      {ProtocolType::ftp, "ftp", "FTP", 21, true},
      {ProtocolType::ftps, "ftps", "FTP-SSL", 21, true},
      {ProtocolType::sftp, "sftp", "SFTP", 22, false},
      {ProtocolType::webdav, "webdav", "WebDAV HTTP", 80, false},
      {ProtocolType::webdavs, "webdavs", "WebDAV HTTPS", 443, false},
      {ProtocolType::smb, "smb", "SMB", 445, false},
  };
  size_t i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allProtocolTypes[i++], c.type);
    EXPECT_EQ(rawValue(c.type), c.raw);
    EXPECT_EQ(displayName(c.type), c.display);
    EXPECT_EQ(defaultPort(c.type), c.port);
    EXPECT_EQ(supportsAnonymous(c.type), c.anonymous);
    EXPECT_EQ(protocolTypeFromRawValue(c.raw), c.type);
  }
  EXPECT_EQ(summary(ProtocolType::sftp), "Secure transfer over SSH. The usual choice for servers.");
  EXPECT_EQ(symbolName(ProtocolType::smb), "externaldrive.connected.to.line.below");
  for (const char* bad : {"WEBDAV", "Ftp", "sftp:", "", "http", " ftp"})
    EXPECT_FALSE(protocolTypeFromRawValue(bad).has_value()) << bad;
}

TEST(ConnectionProfile, DefaultsAndDisplayName) {
  ConnectionProfile sftp("", ProtocolType::sftp, "example.org", std::nullopt, "u", false, "", "");
  EXPECT_EQ(sftp.port, 22);
  EXPECT_EQ(sftp.displayName(), "example.org");
  EXPECT_EQ(ConnectionProfile("x", ProtocolType::ftps, "h", std::nullopt, "u", false, "", "").port, 21);
  EXPECT_EQ(ConnectionProfile("x", ProtocolType::sftp, "h", 2222, "u", false, "", "").port, 2222);
  EXPECT_EQ(ConnectionProfile(" ", ProtocolType::ftp, "h", std::nullopt, "u", false, "", "").displayName(), " ");

  ConnectionProfile a("n", ProtocolType::ftp, "h", std::nullopt, "u", false, "/p", "/l");
  ConnectionProfile b("n", ProtocolType::ftp, "h", std::nullopt, "u", false, "/p", "/l");
  EXPECT_NE(a, b);
  EXPECT_NE(a.id, b.id);
  EXPECT_FALSE(a.lastConnected || a.trustedHostKey || a.trustsInvalidCertificate);
}

TEST(ConnectionProfile, JsonRoundTripAndStrictness) {
  ConnectionProfile p("Work", ProtocolType::webdavs, "dav.example.org", 8443, "me", false, "/docs", "/home/me");
  auto bare = p.toJson();
  EXPECT_FALSE(bare.contains("trustedHostKey"));
  EXPECT_FALSE(bare.contains("lastConnected"));
  EXPECT_FALSE(bare.contains("trustedCertificate"));
  auto idText = bare["id"].get<std::string>();
  EXPECT_EQ(idText.size(), 36u);
  for (char c : idText) EXPECT_FALSE(c >= 'a' && c <= 'f') << idText;
  EXPECT_EQ(ConnectionProfile::fromJson(bare), p);

  p.lastConnected = Date{787654321.987654321};
  p.trustedHostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA";
  p.trustsInvalidCertificate = true;
  p.trustedCertificate = "AB:CD";
  auto back = ConnectionProfile::fromJson(Json::parse(p.toJson().dump()));
  EXPECT_EQ(back, p);
  EXPECT_EQ(back.lastConnected->secondsSince2001, 787654321.987654321);

  auto lower = bare;
  lower["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  EXPECT_EQ(ConnectionProfile::fromJson(lower).id.text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

  struct Case {
    const char* what;
    const char* key;
    Json value;  // null: remove
  };
  const Case failures[] = {
      {"no trustsInvalidCertificate", "trustsInvalidCertificate", nullptr},
      {"upper-case protocol", "protocolType", "WEBDAVS"},
      {"unknown protocol", "protocolType", "http"},
      {"port as text", "port", "8443"},
      {"bad uuid", "id", "not-a-uuid"},
      {"anonymous as text", "anonymous", "false"},
      {"no localFolder", "localFolder", nullptr},
      {"trustedHostKey as number", "trustedHostKey", 1},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    auto j = bare;
    if (c.value.is_null())
      j.erase(c.key);
    else
      j[c.key] = c.value;
    EXPECT_THROW(ConnectionProfile::fromJson(j), DecodingError);
  }
}

TEST(JsonName, EveryNameReadsBackToItsBytesAndValidNamesAreStoredAsTheyAre) {
  struct Case {
    const char* what;
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "notes.txt", true},
      {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"empty", "", true},
      {"Latin-1 byte", "caf\xe9.txt", false},
      {"no UTF-8 at all", "\xff\xfe", false},
      {"truncated sequence at the end", "a\xc3", false},
      {"truncated sequence inside", "a\xe2\x82z", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"valid and invalid mixed", "\xc3\xa9\xe9\xc3\xa9", false},
      {"looks like an escape", std::string("x\0e9", 4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A NUL is valid UTF-8 but never part of a name: it is escaped too.
    if (c.name.find('\0') == std::string::npos) {
      EXPECT_EQ(isValidUtf8(c.name), c.valid);
    }
    auto stored = JsonName::encode(c.name);
    EXPECT_TRUE(isValidUtf8(stored));
    if (c.valid) {
      EXPECT_EQ(stored, c.name);
    }
    // Written into a file and read back, as a store does.
    std::string text;
    ASSERT_NO_THROW(text = (Json{{"path", stored}}).dump());
    if (c.valid) {
      EXPECT_EQ(text, "{\"path\":\"" + c.name + "\"}");
    }
    EXPECT_EQ(JsonName::required(Json::parse(text), "path"), c.name);
  }
  // A stored name of the earlier form (no NUL) is read as it stands.
  EXPECT_EQ(JsonName::decode("plain e9"), "plain e9");
}

TEST(FileItemJson, NamesThatAreNotUtf8RoundTrip) {
  FileItem item("/home/u/caf\xe9/\xff.bin", std::nullopt, false, false, 3, Date{1.5}, std::nullopt, std::nullopt);
  auto text = item.toJson().dump();
  EXPECT_EQ(FileItem::fromJson(Json::parse(text)), item);
  ConnectionProfile profile("p", ProtocolType::sftp, "h", 22, "u", false, "/srv/\xe9", "/home/u/\xe9");
  EXPECT_EQ(ConnectionProfile::fromJson(Json::parse(profile.toJson().dump())), profile);
}
