// The pcapng blocks of a capture file, built in little-endian byte order (the section header's
// byte-order magic tells readers which order the file uses).
#include "link/pcapng.h"

#include <cstring>

namespace kq::link::pcapng {

namespace {
// Builds each pcapng block in the caller's buffer through a Writer: the block type, a zero holding
// the place of the length, the fixed fields, then the options. finish() comes last, because only
// then is the length known. The Writer takes no buffer size, so callers must bring kMaxTextBlock
// or kMaxPacketBlock bytes; long texts and frames are cut to stay within them.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 0x00000001;
constexpr uint32_t kEnhancedPacket = 0x00000006;
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kEpbFlags = 2;

class Writer {
  public:
    explicit Writer(uint8_t* out) : out_(out) {}
    void u16(uint16_t v) {
        out_[n_++] = static_cast<uint8_t>(v);
        out_[n_++] = static_cast<uint8_t>(v >> 8);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void bytes(const void* p, std::size_t k) {
        // The end option passes a null value with length 0, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (k) std::memcpy(out_ + n_, p, k);
        n_ += k;
    }
    // Counts from the start of the block, whose fixed fields fill whole 32-bit words: a 5-byte
    // text gets three zeros, a 4-byte one none.
    void pad() {
        while (n_ % 4) out_[n_++] = 0;
    }
    // An option: code, length, value, padding to 32 bits.
    void option(uint16_t code, const void* value, std::size_t length) {
        u16(code);
        // The length leaves out the padding, so a reader can tell where the value ends.
        u16(static_cast<uint16_t>(length));
        bytes(value, length);
        pad();
    }
    void text_option(uint16_t code, std::string_view text) {
        if (text.empty()) return;
        // 255 bytes, one of padding and the 4-byte option head make 260, the room kMaxTextBlock
        // allows for each string.
        option(code, text.data(), text.size() < 255 ? text.size() : 255);
    }
    // Writes the block's total length at offset 4 and as its trailer.
    std::size_t finish() {
        // The total includes the trailer about to be written: an interface description without
        // texts has 20 bytes here and gives 24.
        const auto total = static_cast<uint32_t>(n_ + 4);
        u32(total);
        // Overwrites the zero placeholder, so each builder must write exactly the type and that
        // placeholder first.
        for (int i = 0; i < 4; ++i) out_[4 + i] = static_cast<uint8_t>(total >> (8 * i));
        return n_;
    }

  private:
    uint8_t* out_;
    std::size_t n_ = 0;
};
}  // namespace

std::size_t section_header(std::string_view application, uint8_t* out) {
    Writer w(out);
    w.u32(kSectionHeader);
    w.u32(0);  // total length, filled in by finish()
    w.u32(0x1A2B3C4D);
    w.u16(1);
    w.u16(0);
    w.u32(0xFFFFFFFF);  // section length not given
    w.u32(0xFFFFFFFF);
    w.text_option(kShbUserAppl, application);
    w.option(kOptEnd, nullptr, 0);
    return w.finish();
}

std::size_t interface_description(std::string_view name, std::string_view description,
                                  uint8_t* out) {
    Writer w(out);
    w.u32(kInterfaceDescription);
    w.u32(0);
    w.u16(kLinkType);
    w.u16(0);
    w.u32(0);  // no snap length limit
    w.text_option(kIfName, name);
    w.text_option(kIfDescription, description);
    w.option(kOptEnd, nullptr, 0);
    return w.finish();
}

std::size_t packet(uint32_t interface_id, uint64_t micros, uint8_t flags, uint8_t check_mode,
                   std::span<const uint8_t> frame, uint8_t* out) {
    const std::size_t n = frame.size() < kMaxFrame ? frame.size() : kMaxFrame;
    // The packet header counts as captured data: a 10-byte frame gives 14, and pad() then adds two
    // zeros that are not counted.
    const auto length = static_cast<uint32_t>(kHeaderSize + n);
    Writer w(out);
    w.u32(kEnhancedPacket);
    w.u32(0);
    w.u32(interface_id);
    // The format puts the high half of the time stamp first, even in a little-endian file.
    w.u32(static_cast<uint32_t>(micros >> 32));
    w.u32(static_cast<uint32_t>(micros));
    w.u32(length);
    w.u32(length);
    const uint8_t header[kHeaderSize] = {kMagic, flags, check_mode, 0};
    w.bytes(header, sizeof header);
    w.bytes(frame.data(), n);
    w.pad();
    const uint32_t direction = (flags & kFromReader) ? 1 : 2;  // inbound : outbound
    uint8_t value[4];
    // Shifting the bytes out keeps the value little-endian whatever the host's byte order.
    for (int i = 0; i < 4; ++i) value[i] = static_cast<uint8_t>(direction >> (8 * i));
    w.option(kEpbFlags, value, sizeof value);
    w.option(kOptEnd, nullptr, 0);
    return w.finish();
}

}  // namespace kq::link::pcapng
