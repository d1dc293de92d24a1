// Pure building of the pcapng blocks a capture file is made of: the section header, one
// interface description per open reader, and one enhanced packet per frame. No I/O, no
// globals; every builder writes into the caller's buffer and returns the block's length.
//
// The packets of a capture carry link type LINKTYPE_USER3 (150), one of the sixteen reserved
// for private use, which need no registration: Wireshark shows it as raw data unless the
// kovax dissector (packaging/wireshark/kovax.lua) claims it. (USER2, 149, is not used: on
// macOS it is the value of DLT_PKTAP, and Wireshark reads it as such.) Each packet is a 4-byte header, then
// the frame exactly as it went on the line (serial: the stuffed body up to DLE ETX, without
// the STX/DLE handshake bytes; HID: the whole feature report, report ID first):
//   byte 0  'K' (0x4B)
//   byte 1  flags: 0x01 the frame came from the reader, 0x02 HID link (else serial),
//           0x04 key bytes masked (they and the frame's check field read 0)
//   byte 2  the serial check mode in force (0 XOR, 1 CRC-16, 0x81 CRC-8; 0 on HID)
//   byte 3  0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kq::link::pcapng {

inline constexpr uint16_t kLinkType = 150;  // LINKTYPE_USER3
inline constexpr uint8_t kMagic = 0x4B;
inline constexpr uint8_t kFromReader = 0x01;
inline constexpr uint8_t kHid = 0x02;
inline constexpr uint8_t kMasked = 0x04;
inline constexpr std::size_t kHeaderSize = 4;

// The largest enhanced packet block: header, a 4-byte packet header plus the longest frame
// (a stuffed serial frame of 2 * 260 + 2 bytes), padding, the flags option and the trailer.
inline constexpr std::size_t kMaxFrame = 2 * 260 + 2;
inline constexpr std::size_t kMaxPacketBlock = 28 + kHeaderSize + kMaxFrame + 3 + 12 + 4 + 4;
// Room for a section header or an interface description with strings of up to 255 bytes.
inline constexpr std::size_t kMaxTextBlock = 64 + 2 * 260;

// Section header block (byte-order magic, version 1.0, unknown section length) naming the
// writing application.
std::size_t section_header(std::string_view application, uint8_t* out);

// Interface description block: the link type above, no snap length limit, microsecond time
// stamps, with if_name and if_description (each cut to 255 bytes).
std::size_t interface_description(std::string_view name, std::string_view description,
                                  uint8_t* out);

// Enhanced packet block on interface `interface_id` at `micros` since the epoch: the 4-byte
// header of `flags` and `check_mode`, then `frame` (cut to kMaxFrame), with epb_flags giving
// the direction (inbound from the reader, outbound to it).
std::size_t packet(uint32_t interface_id, uint64_t micros, uint8_t flags, uint8_t check_mode,
                   std::span<const uint8_t> frame, uint8_t* out);

}  // namespace kq::link::pcapng
