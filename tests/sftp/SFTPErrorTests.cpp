/*
 * Checks how SFTP failures become the errors a user sees, and how file attributes are read from
 * raw packet bytes. The mapping tests wrap an exception in an exception_ptr, pass it through
 * mapError with a subject path, and rethrow the result in outcomeOf to learn its type and value.
 * Each result is also mapped a second time, because a failure may pass through more than one
 * translating layer. The wire test builds a record with PacketWriter, parses it with PacketReader,
 * and then repeats the parse on every shorter prefix. No server is needed.
 */
#include <gtest/gtest.h>

#include "clients/sftp/SFTPErrors.h"
#include "clients/sftp/SFTPFileClient.h"
#include "clients/sftp/SFTPWire.h"

namespace velto {
namespace {

// What a translated failure turned into: the VeltoError, or the type it kept.
struct Outcome {
  // Exactly one of the two fields is filled: a translated failure has a VeltoError and an empty
  // kept string, and any other failure has no VeltoError and a type name.
  std::optional<VeltoError> velto;
  std::string kept;  // "cancellation", "ssh", "file", "other"
};

// An exception_ptr can't be inspected directly, so it is rethrown and sorted by the first handler
// that matches. The pointer must not be null, since rethrowing a null one is undefined.
Outcome outcomeOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const VeltoError& v) {
    return {v, {}};
  } catch (const CancellationError&) {
    return {std::nullopt, "cancellation"};
  } catch (const SSHError&) {
    return {std::nullopt, "ssh"};
  } catch (const FileError&) {
    return {std::nullopt, "file"};
  } catch (...) {
    return {std::nullopt, "other"};
  }
}

TEST(SFTPMapErrorTest, TranslatesTheKnownFailuresInOrder) {
  const std::string subject = "/srv/item";
  struct Case {
    const char* what;
    std::exception_ptr error;
    // Without a value, the failure must come back untouched, and kept then names its type.
    // Statuses 2 and 3 are expected to carry the subject path, while the other statuses listed
    // carry the server's text, or the code when that text is empty.
    std::optional<VeltoError> expected;
    std::string kept;
  } cases[] = {
      {"cancellation", std::make_exception_ptr(CancellationError()), std::nullopt, "cancellation"},
      {"translated already", std::make_exception_ptr(VeltoError::notFound("/other")), VeltoError::notFound("/other"),
       ""},
      {"login refused", std::make_exception_ptr(SSHError(SSHError::Kind::authenticationRejected, "x")),
       VeltoError::authenticationFailed(), ""},
      {"no such file", std::make_exception_ptr(SFTPStatusError(2, "No such file")), VeltoError::notFound(subject), ""},
      {"permission", std::make_exception_ptr(SFTPStatusError(3, "Permission denied")),
       VeltoError::permissionDenied(subject), ""},
      {"failure", std::make_exception_ptr(SFTPStatusError(4, "Failure")), VeltoError::server("Failure"), ""},
      // A status without text reads as the code, never as a blank error.
      {"failure without text", std::make_exception_ptr(SFTPStatusError(4, "")),
       VeltoError::server("The server reported failure 4."), ""},
      {"ok status", std::make_exception_ptr(SFTPStatusError(0, "")),
       VeltoError::server("The server reported failure 0."), ""},
      {"eof status", std::make_exception_ptr(SFTPStatusError(1, "End of file")), VeltoError::server("End of file"), ""},
      {"unsupported", std::make_exception_ptr(SFTPStatusError(8, "Operation unsupported")),
       VeltoError::server("Operation unsupported"), ""},
      {"code out of range", std::make_exception_ptr(SFTPStatusError(42, "odd")), VeltoError::server("odd"), ""},
      {"nothing answered", std::make_exception_ptr(SSHError::nothingAnswered("example.test", 2222)),
       VeltoError::connectionFailed("Nothing answered at example.test:2222."), ""},
      {"connect limit", std::make_exception_ptr(SSHError::connectTimedOut(std::chrono::seconds(20))),
       VeltoError::connectionFailed("The connection timed out."), ""},
      {"request time-out", std::make_exception_ptr(SSHError::timedOut(std::chrono::seconds(60))),
       VeltoError::connectionFailed("The connection timed out."), ""},
      {"closed in handshake", std::make_exception_ptr(SSHError(SSHError::Kind::handshakeClosed, "x")),
       VeltoError::connectionFailed("The server closed the connection."), ""},
      {"no password method", std::make_exception_ptr(SSHError(SSHError::Kind::passwordNotOffered, "x")), std::nullopt,
       "ssh"},
      {"channel failed", std::make_exception_ptr(SSHError(SSHError::Kind::channelFailed, "x")), std::nullopt, "ssh"},
      {"malformed reply", std::make_exception_ptr(SSHError(SSHError::Kind::protocol, "x")), std::nullopt, "ssh"},
      {"connection lost", std::make_exception_ptr(SSHError(SSHError::Kind::connectionLost, "x")), std::nullopt, "ssh"},
      {"local file", std::make_exception_ptr(FileError(ENOSPC, "/tmp/x")), std::nullopt, "file"},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), std::nullopt, "other"},
  };
  for (const auto& c : cases) {
    auto once = SFTPFileClient::mapError(c.error, subject);
    auto outcome = outcomeOf(once);
    EXPECT_EQ(outcome.velto, c.expected) << c.what;
    EXPECT_EQ(outcome.kept, c.kept) << c.what;
    if (!c.expected) {
      // Two exception_ptrs are equal only when they refer to the same exception object, so this
      // catches a rethrown copy as well as a changed type.
      EXPECT_EQ(once, c.error) << c.what << ": an untranslated failure is passed on as it was";
    }
    // A second translation changes nothing.
    auto twice = outcomeOf(SFTPFileClient::mapError(once, "/elsewhere"));
    // The second call gets a different subject on purpose. Status 2 first becomes notFound for
    // /srv/item and must still name /srv/item here, so an outer layer can't replace the path that
    // really failed.
    EXPECT_EQ(twice.velto, outcome.velto) << c.what;
    EXPECT_EQ(twice.kept, outcome.kept) << c.what;
  }
}

TEST(SFTPMapErrorTest, UserTextsOfTheConnectionCases) {
  // Works only for failures that mapError translates, because the optional is dereferenced without
  // a check. The subject "h" shows up in the permission text and is absent from the two connection
  // texts.
  auto text = [](std::exception_ptr e) { return outcomeOf(SFTPFileClient::mapError(e, "h")).velto->description(); };
  EXPECT_EQ(text(std::make_exception_ptr(SSHError::nothingAnswered("127.0.0.1", 9))),
            "Couldn't reach the server. Nothing answered at 127.0.0.1:9.");
  EXPECT_EQ(text(std::make_exception_ptr(SSHError::connectTimedOut(std::chrono::seconds(20)))),
            "Couldn't reach the server. The connection timed out.");
  EXPECT_EQ(text(std::make_exception_ptr(SFTPStatusError(3, "Permission denied"))),
            "You don't have permission to access h.");
}

TEST(SFTPWireTest, AttributesReadEveryFlaggedField) {
  using namespace sftp;
  // Fields follow the flags in a fixed order, so a reader that ignored the two ids would take 1000
  // for the permissions. The size needs more than 32 bits; cut to 32 it would read as 1. The two
  // times differ so that a swap shows. The final substr drops the packet header of length (4
  // bytes), type (1) and request id (4), leaving the flags first.
  std::string body = PacketWriter(FXP_ATTRS)
                         .u32(ATTR_SIZE | ATTR_UIDGID | ATTR_PERMISSIONS | ATTR_ACMODTIME | ATTR_EXTENDED)
                         .u64(0x1'0000'0001ull)
                         .u32(1000)
                         .u32(1000)
                         .u32(0104755)
                         .u32(11)
                         .u32(22)
                         .u32(1)
                         .string("name@example")
                         .string("value")
                         .finish()
                         .substr(9);
  PacketReader reader(body);
  auto a = reader.attributes();
  EXPECT_EQ(a.size, 0x1'0000'0001ull);
  EXPECT_EQ(a.permissions, 0104755u);
  EXPECT_EQ(a.accessTime, 11u);
  EXPECT_EQ(a.modificationTime, 22u);
  // Reaching the end proves that the extended name and value were consumed too, although nothing
  // returns them. Otherwise the next record in a listing would be read from the wrong offset.
  EXPECT_TRUE(reader.atEnd());

  // The explicit length is needed: built from the literal alone, the string would stop at the
  // first zero byte and be empty.
  const std::string noFlags("\0\0\0\0", 4);  // the reader only views its bytes
  PacketReader none(noFlags);
  auto empty = none.attributes();
  // Fields whose flag is not set stay without a value, so a caller can tell an unreported size
  // from a size of 0.
  EXPECT_FALSE(empty.size || empty.permissions || empty.modificationTime);

  // A record cut short is a protocol error, never a read past the buffer.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    // The record is 61 bytes long, so the cuts run from 0 to 60. A cut of 0 already lacks the
    // flags, one of 36 ends right after the extended count, and one of 60 loses only the last byte
    // of the value. The full length is left out because it parses.
    PacketReader truncated(std::string_view(body).substr(0, cut));
    EXPECT_THROW(truncated.attributes(), SSHError) << cut;
  }
}

}  // namespace
}  // namespace velto
