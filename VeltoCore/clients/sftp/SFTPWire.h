#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of SFTP version 3 this client speaks: packet framing, the request
// and reply types it uses, and the attribute record.
namespace velto::sftp {

enum PacketType : uint8_t {
  FXP_INIT = 1,
  FXP_VERSION = 2,
  FXP_OPEN = 3,
  FXP_CLOSE = 4,
  FXP_READ = 5,
  FXP_WRITE = 6,
  FXP_LSTAT = 7,
  FXP_SETSTAT = 9,
  FXP_OPENDIR = 11,
  FXP_READDIR = 12,
  FXP_REMOVE = 13,
  FXP_MKDIR = 14,
  FXP_RMDIR = 15,
  FXP_REALPATH = 16,
  FXP_STAT = 17,
  FXP_RENAME = 18,
  FXP_EXTENDED = 200,
  FXP_STATUS = 101,
  FXP_HANDLE = 102,
  FXP_DATA = 103,
  FXP_NAME = 104,
  FXP_ATTRS = 105,
};

enum OpenFlags : uint32_t { FXF_READ = 0x01, FXF_WRITE = 0x02, FXF_CREAT = 0x08, FXF_TRUNC = 0x10 };

enum StatusCode : uint32_t {
  FX_OK = 0,
  FX_EOF = 1,
  FX_NO_SUCH_FILE = 2,
  FX_PERMISSION_DENIED = 3,
  FX_FAILURE = 4,
};

enum AttrFlags : uint32_t {
  ATTR_SIZE = 0x1,
  ATTR_UIDGID = 0x2,
  ATTR_PERMISSIONS = 0x4,
  ATTR_ACMODTIME = 0x8,
  ATTR_EXTENDED = 0x80000000,
};

// No reply of a sane server comes near this; a larger length means the
// stream is out of step.
inline constexpr uint32_t maxPacketLength = 4u << 20;

struct Attributes {
  std::optional<uint64_t> size;
  std::optional<uint32_t> permissions;
  std::optional<uint32_t> accessTime;
  std::optional<uint32_t> modificationTime;
  std::optional<uint32_t> uid;
  std::optional<uint32_t> gid;
};

struct NameEntry {
  std::string filename;
  // The server's "ls -l" line, meant for display; read only for what the
  // attributes of version 3 lack (the link count).
  std::string longName;
  Attributes attributes;
};

// Builds one request: length, type, request id (filled in by the
// connection when it sends the packet), then the fields.
class PacketWriter {
 public:
  explicit PacketWriter(PacketType type, size_t reserve = 64);
  PacketWriter& u8(uint8_t value);
  PacketWriter& u32(uint32_t value);
  PacketWriter& u64(uint64_t value);
  PacketWriter& string(std::string_view bytes);
  PacketWriter& emptyAttributes() { return u32(0); }
  // The finished packet, its length field set.
  std::string finish();

  // Offset of the request id inside a finished packet.
  static constexpr size_t idOffset = 5;

 private:
  std::string buffer_;
};

// Reads the fields of one reply body; any read past the end throws the
// protocol error.
class PacketReader {
 public:
  explicit PacketReader(std::string_view bytes) : bytes_(bytes) {}
  uint8_t u8();
  uint32_t u32();
  uint64_t u64();
  std::string string();
  // A string field as a view into the bytes read.
  std::string_view view();
  Attributes attributes();
  bool atEnd() const { return bytes_.empty(); }

 private:
  std::string_view take(size_t count);
  std::string_view bytes_;
};

uint32_t readBigEndian32(const char* p);
void writeBigEndian32(char* p, uint32_t value);

}  // namespace velto::sftp
