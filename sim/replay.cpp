// Reading a pcapng capture of the library's frames and serving its replies again.
#include "replay.h"

#include <cstring>

#include "checks.h"
#include "link/key_bytes.h"

namespace kq::sim {

namespace {
// Turns a capture into a list of command and reply pairs, then plays that list back to a reader
// one command at a time. read_capture walks the blocks of the file and hands the packets of the
// library's link type to take_packet, which appends each command and attaches a reply to the last
// one. A Replay then takes over the command codes of a reader, and answer compares each arriving
// command with the exchange at next_. Once stopped_ is set no further captured reply is given, and
// finish turns the outcome into an exit code after the run.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint16_t kCaptureLinkType = 150;  // LINKTYPE_USER3, the library's capture files
constexpr uint8_t kFromReader = 0x01, kHidFlag = 0x02, kMaskedFlag = 0x04;
constexpr uint8_t kCommCheck = 0x4D;  // switches the serial check mode after a status-0 reply

// Reads integers at an offset, least significant byte first, and reverses them when swap is set
// for a big-endian section. Offsets are not checked here, so callers must first make sure that the
// bytes exist.
struct In {
    std::span<const uint8_t> b;
    bool swap = false;
    uint32_t u32(std::size_t at) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
        return swap ? __builtin_bswap32(v) : v;
    }
    uint16_t u16(std::size_t at) const {
        const auto v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
        return swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
    }
};

// The body of a stuffed serial frame: DLE DLE is one 0x10, DLE and any other byte end it.
Bytes unstuff(std::span<const uint8_t> wire) {
    // For example, 10 10 41 10 03 gives 10 41: the first pair is one data byte, and the DLE before
    // 03 ends the body. A DLE as the very last byte ends it too.
    Bytes body;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == DLE) {
            if (i + 1 >= wire.size() || wire[i + 1] != DLE) break;
            ++i;
        }
        body.push_back(wire[i]);
    }
    return body;
}

// One packet of the capture: the frame after the 4-byte header, as an exchange's half.
void take_packet(std::span<const uint8_t> packet, bool hid, std::vector<CapturedExchange>& out) {
    if (packet.size() < 4 || packet[0] != 'K') return;
    const uint8_t flags = packet[1];
    if (((flags & kHidFlag) != 0) != hid) return;
    const bool from_reader = flags & kFromReader;
    const bool masked = flags & kMaskedFlag;
    const uint8_t mode = packet[2];
    const std::span<const uint8_t> frame = packet.subspan(4);
    // The common part: (sequence, code or status, length, bytes) at `at` of `f`.
    Bytes f;
    // Offset of the sequence byte. A HID frame has two bytes in front of it, an unstuffed serial
    // body has none, and from here on both kinds are read the same way.
    std::size_t at = 0;
    if (hid) {
        if (frame.size() < 5 || frame[1] != HID_LEAD) return;  // busy, or not a frame at all
        if (from_reader && frame[0] != 6) return;
        f.assign(frame.begin(), frame.end());
        at = 2;
    } else {
        f = unstuff(frame);
        if (f.size() < 3) return;
    }
    const std::size_t n = f[at + 2];
    if (f.size() < at + 3 + n) return;
    const Bytes bytes(f.begin() + static_cast<std::ptrdiff_t>(at + 3),
                      f.begin() + static_cast<std::ptrdiff_t>(at + 3 + n));
    // A command opens a new exchange even when the one before it never got a reply; that one keeps
    // has_reply false, and the replay stops there.
    if (!from_reader) {
        CapturedExchange e;
        e.code = f[at + 1];
        e.payload = bytes;
        out.push_back(std::move(e));
        return;
    }
    // Drops a reply that comes before any command or after its command has already been answered,
    // so the first accepted reply stays.
    if (out.empty() || out.back().has_reply) return;
    if (!masked) {  // a reply whose check failed was refused by the host: the next one counts
        if (hid) {
            // A HID frame may be longer than its content, so only a minimum size is asked for; its
            // check byte follows the data and covers the 3 + n bytes from the sequence on. A
            // serial body must have exactly the size its check mode gives.
            if (f.size() < at + 4 + n ||
                hid_reply_check(std::span<const uint8_t>(f).subspan(at, 3 + n)) != f[at + 3 + n])
                return;
        } else if (f.size() != 3 + n + check_size(mode) || !check_ok(f, mode)) {
            return;
        }
    }
    out.back().has_reply = true;
    out.back().reply = Reply{f[at + 1], bytes};
}

// Formats a command for the messages as code, length and payload: code 4D with the single byte 01
// becomes "4D 01 01".
std::string hex(uint8_t code, std::span<const uint8_t> payload) {
    std::string s;
    char b[4];
    std::snprintf(b, sizeof b, "%02X", code);
    s += b;
    std::snprintf(b, sizeof b, " %02X", static_cast<unsigned>(payload.size()));
    s += b;
    for (uint8_t x : payload) {
        std::snprintf(b, sizeof b, " %02X", x);
        s += b;
    }
    return s;
}
}  // namespace

// Exchanges are appended to out, which is not cleared first, so pass an empty vector: the final
// test for a capture without commands relies on it. After a failure out may already hold the
// exchanges read up to that point.
bool read_capture(std::span<const uint8_t> file, bool hid, std::vector<CapturedExchange>& out,
                  std::string& error) {
    In in{file};
    std::vector<uint16_t> link_types;  // of the current section's interfaces
    std::size_t at = 0;
    bool seen_section = false;
    while (at + 12 <= file.size()) {
        // The section header's type has the bytes 0A 0D 0D 0A, the same in both directions, so it
        // can be recognised before the section's byte order is known. The type is read again below
        // once swap is settled.
        uint32_t type = In{file}.u32(at);
        if (type == kSectionHeader) {
            const uint32_t magic = In{file}.u32(at + 8);
            if (magic != 0x1A2B3C4D && magic != 0x4D3C2B1A) {
                error = "a section header with an unknown byte-order magic";
                return false;
            }
            in.swap = magic == 0x4D3C2B1A;
            link_types.clear();
            seen_section = true;
        } else if (!seen_section) {
            error = "not a pcapng file";
            return false;
        }
        type = in.u32(at);
        const uint32_t length = in.u32(at + 4);
        // The smallest block is 12 bytes: type, length and the length repeated at the end.
        // Refusing less also guarantees that the loop moves forward.
        if (length < 12 || length % 4 != 0 || length > file.size() - at) {
            error = "a block whose length runs past the end of the file";
            return false;
        }
        const std::span<const uint8_t> block = file.subspan(at, length);
        if (type == kInterfaceDescription && length >= 20) {
            // Interfaces of other link types are stored as well, because a packet names its
            // interface by its position in this list.
            link_types.push_back(in.u16(at + 8));
        } else if (type == kEnhancedPacket && length >= 32) {
            const uint32_t interface_id = in.u32(at + 8);
            const uint32_t captured = in.u32(at + 20);
            // 28 bytes come before the packet data and 4 after it, so a block of 40 bytes can hold
            // at most 8 captured bytes.
            if (captured > length - 32) {
                error = "a packet longer than its block";
                return false;
            }
            if (interface_id < link_types.size() && link_types[interface_id] == kCaptureLinkType)
                take_packet(block.subspan(28, captured), hid, out);
        }
        at += length;
    }
    if (!seen_section) {
        error = "not a pcapng file";
        return false;
    }
    if (out.empty()) {
        error = std::string("no command of a ") + (hid ? "HID" : "serial") + " reader in it";
        return false;
    }
    return true;
}

void Replay::install(Reader& reader) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // Each handler keeps a pointer to this Replay, which must therefore stay in place while the
    // reader can still call them.
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        reader.on(c, [this, c](Reader& r, std::span<const uint8_t> payload) {
            return answer(r, c, payload);
        });
    }
}

void Replay::stop(Reader& reader) {
    stopped_ = true;
    reader.faults.silent = true;     // serial: no byte answered from now on
    reader.faults.busy_polls = -1;   // HID: the reply to this command never comes
}

Reply Replay::answer(Reader& reader, uint8_t code, std::span<const uint8_t> payload) {
    if (stopped_) {
        stop(reader);
        return fail(status::kUnknownCommand);
    }
    // The key bytes of the command as the capture stored them.
    Bytes masked(payload.begin(), payload.end());
    // Only the copy is zeroed; is_key_byte is given the untouched payload on each pass.
    for (std::size_t i = 0; i < masked.size(); ++i)
        if (link::is_key_byte(code, payload, i)) masked[i] = 0;
    const std::size_t number = next_ + 1;
    if (next_ >= exchanges_.size()) {
        std::fprintf(stderr,
                     "kovax-sim: --replay: command %zu is beyond the capture's %zu commands\n"
                     "  received: %s\n",
                     number, exchanges_.size(), hex(code, masked).c_str());
        diverged_ = true;
        stop(reader);
        return fail(status::kUnknownCommand);
    }
    const CapturedExchange& e = exchanges_[next_];
    // A capture stored with its keys shown compares them as they are.
    const bool same = e.code == code && (e.payload == masked ||
                                         Bytes(payload.begin(), payload.end()) == e.payload);
    if (!same) {
        std::fprintf(stderr,
                     "kovax-sim: --replay: command %zu differs from the capture (code, length, "
                     "payload)\n  captured: %s\n  received: %s\n",
                     number, hex(e.code, e.payload).c_str(), hex(code, masked).c_str());
        diverged_ = true;
        stop(reader);
        return fail(status::kUnknownCommand);
    }
    // Advanced before the reply is looked at, so a command without a captured reply still counts
    // as asked for. A command that differs leaves next_ where it was.
    ++next_;
    if (!e.has_reply) {
        std::fprintf(stderr,
                     "kovax-sim: --replay: the capture holds no reply to command %zu; nothing "
                     "more is answered\n",
                     number);
        stop(reader);
        return fail(status::kUnknownCommand);
    }
    // The captured reply stands in for a real handler, so the switch of check mode has to be
    // requested here; otherwise the reader would stay in the old mode while the host goes on in
    // the new one.
    if (code == kCommCheck && e.reply.status == status::kOk && !payload.empty())
        reader.pending_check_mode = payload[0];
    return e.reply;
}

// A divergence was already reported by answer, so it only sets the code. With 5 captured commands
// and 3 asked for, the message says 2 of 5 and the result is 1. A stop at a command without a
// captured reply returns 0, even when more commands follow it in the capture.
int Replay::finish(std::FILE* err) const {
    if (diverged_) return 1;
    if (next_ < exchanges_.size() && !stopped_) {
        std::fprintf(err, "kovax-sim: --replay: %zu of the capture's %zu commands were not asked for\n",
                     exchanges_.size() - next_, exchanges_.size());
        return 1;
    }
    return 0;
}

}  // namespace kq::sim
