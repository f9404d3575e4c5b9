/*
 * Encodes SFTP requests and decodes reply bodies, with integers in big-endian order. A writer
 * leaves a four-byte gap, appends fields in call order and fills the gap with the length in
 * finish(), which gives the buffer away and so comes last. A reader consumes its view from the
 * front, with take() checking bounds for every field.
 */
#include "clients/sftp/SFTPWire.h"

#include "clients/sftp/SFTPErrors.h"

namespace velto::sftp {

uint32_t readBigEndian32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

void writeBigEndian32(char* p, uint32_t value) {
  p[0] = static_cast<char>(value >> 24);
  p[1] = static_cast<char>(value >> 16);
  p[2] = static_cast<char>(value >> 8);
  p[3] = static_cast<char>(value);
}

PacketWriter::PacketWriter(PacketType type, size_t reserve) {
  // The 9 bytes are the header: 4 length, 1 type, 4 request id.
  buffer_.reserve(reserve + 9);
  buffer_.append(4, '\0');
  u8(type);
  if (type != FXP_INIT) u32(0);  // request id, set when sent
}

PacketWriter& PacketWriter::u8(uint8_t value) {
  buffer_.push_back(static_cast<char>(value));
  return *this;
}

PacketWriter& PacketWriter::u32(uint32_t value) {
  char b[4];
  writeBigEndian32(b, value);
  buffer_.append(b, 4);
  return *this;
}

PacketWriter& PacketWriter::u64(uint64_t value) {
  u32(static_cast<uint32_t>(value >> 32));
  return u32(static_cast<uint32_t>(value));
}

PacketWriter& PacketWriter::string(std::string_view bytes) {
  u32(static_cast<uint32_t>(bytes.size()));
  buffer_.append(bytes);
  return *this;
}

std::string PacketWriter::finish() {
  // The length leaves out its own four bytes: a 17-byte packet stores 13.
  writeBigEndian32(buffer_.data(), static_cast<uint32_t>(buffer_.size() - 4));
  return std::move(buffer_);
}

std::string_view PacketReader::take(size_t count) {
  if (count > bytes_.size()) throw SSHError(SSHError::Kind::protocol, "The server sent a malformed SFTP reply.");
  auto out = bytes_.substr(0, count);
  bytes_.remove_prefix(count);
  return out;
}

uint8_t PacketReader::u8() { return static_cast<uint8_t>(take(1)[0]); }

uint32_t PacketReader::u32() { return readBigEndian32(take(4).data()); }

uint64_t PacketReader::u64() {
  // Read in its own statement because the operands of | have no fixed evaluation order.
  uint64_t high = u32();
  return (high << 32) | u32();
}

std::string PacketReader::string() { return std::string(view()); }

std::string_view PacketReader::view() {
  uint32_t length = u32();
  return take(length);
}

Attributes PacketReader::attributes() {
  Attributes a;
  // Absent fields take no bytes: flags 0x5 mean size, then permissions, 16 bytes in all.
  uint32_t flags = u32();
  if (flags & ATTR_SIZE) a.size = u64();
  if (flags & ATTR_UIDGID) {
    a.uid = u32();
    a.gid = u32();
  }
  if (flags & ATTR_PERMISSIONS) a.permissions = u32();
  if (flags & ATTR_ACMODTIME) {
    a.accessTime = u32();
    a.modificationTime = u32();
  }
  if (flags & ATTR_EXTENDED) {
    uint32_t count = u32();
    for (uint32_t i = 0; i < count; ++i) {
      // Skipping each name and value leaves the reader at whatever follows the record.
      string();
      string();
    }
  }
  return a;
}

}  // namespace velto::sftp
