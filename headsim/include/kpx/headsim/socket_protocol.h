// The wire format between kpx-headsim and its clients (headsim/PROTOCOL.md).
// Little-endian binary frames over a Unix stream socket: an 8-byte header
// {op u8, 0 u8, paused ms u16, payload length u32} and the payload; every
// request gets one reply {op u8, status u8, 2 zero bytes, payload length u32}.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kpx::headsim::wire {

enum Op : uint8_t {
  kOpen = 0x01,
  kClose = 0x02,
  kWriteByte = 0x10,
  kReadByte = 0x11,
  kWriteWord = 0x12,
  kReadWord = 0x13,
  kGalvoMove = 0x14,
  kReadPhotodetector = 0x15,
  kMoveAndRead = 0x16,
  kMoveAndReadBatch = 0x17,
  kRaiseLayerRequest = 0x20,
  kSetFault = 0x21,
  kDrawnRecord = 0x22,
  kRenderPng = 0x23,
  kTruth = 0x24,
};

enum Status : uint8_t {
  kOk = 0,
  kUnknownOp = 1,
  kBadLength = 2,     // the payload does not fit the op; the connection stays usable
  kTooLarge = 3,      // payload above kMaxPayload; the server then closes the connection
  kBadArgument = 4,
};

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr uint32_t kMaxPayload = 1u << 20;
inline constexpr uint32_t kMaxBatch = (kMaxPayload - 4) / 4;
// Pixels per inch a render request may ask for; others answer kBadArgument.
inline constexpr uint32_t kMinRenderPpi = 1;
inline constexpr uint32_t kMaxRenderPpi = 64;

struct Header {
  uint8_t op = 0;
  uint8_t status = 0;
  uint16_t pausedMs = 0;  // requests: the pauses the client declared since its last request
  uint32_t length = 0;
};

// The most a request's header can declare; a longer pause declares this much,
// which settles any mirrors.
inline constexpr uint64_t kMaxDeclaredPauseMs = 0xFFFF;

inline void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutHeader(std::vector<uint8_t>& b, uint8_t op, uint8_t status, uint32_t length,
                      uint16_t pausedMs = 0) {
  b.push_back(op);
  b.push_back(status);
  PutU16(b, pausedMs);
  PutU32(b, length);
}
inline Header ParseHeader(const uint8_t* p) { return {p[0], p[1], GetU16(p + 2), GetU32(p + 4)}; }

}  // namespace kpx::headsim::wire
