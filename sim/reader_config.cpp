// The reader's configuration and status commands: status text, configuration, reset,
// control bits, port byte, protocol, and the serial check-mode switch.
#include "reader_config.h"

#include "families.h"
#include "reader.h"

namespace kq::sim {

namespace {
// Stores the single payload byte through `into`; a payload of another size leaves the setting as
// it was.
Reply one_byte(std::span<const uint8_t> p, uint8_t& into) {
    if (p.size() != 1) return fail(status::kBadParameter);
    into = p[0];
    return ok();
}
}  // namespace

void install_reader_config(Reader& r) {
    r.on(0x4F, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        return ok(Bytes(rd.status_text.begin(), rd.status_text.end()));
    });
    r.on(0x52, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 2) return fail(status::kBadParameter);
        // The settings live in one ReaderSettings part, made on first use, so what one command
        // stores the others see.
        auto& s = rd.part<ReaderSettings>();
        s.config[0] = p[0];
        s.config[1] = p[1];
        return ok();
    });
    r.on(0x4E, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 2) return fail(status::kBadParameter);
        // Low byte first: 0x34 0x12 is kept as 0x1234.
        rd.part<ReaderSettings>().last_reset = static_cast<uint16_t>(p[0] | p[1] << 8);
        return ok();
    });
    r.on(0x50, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return fail(status::kBadParameter);
        // The payload is a bit number, not a mask, and only its low three bits count: 3 sets 0x08,
        // and 9 sets bit 1. Other bits stay.
        rd.part<ReaderSettings>().control_bits |= static_cast<uint8_t>(1u << (p[0] & 7));
        return ok();
    });
    r.on(0x51, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return fail(status::kBadParameter);
        // The counterpart of 0x50: bit number 3 gives the mask 0xF7, which clears that bit alone.
        rd.part<ReaderSettings>().control_bits &= static_cast<uint8_t>(~(1u << (p[0] & 7)));
        return ok();
    });
    r.on(0x54, [](Reader& rd, std::span<const uint8_t> p) {
        return one_byte(p, rd.part<ReaderSettings>().port);
    });
    r.on(0x55, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        // Gives back the byte last stored with 0x54, or 0 before the first.
        return ok({rd.part<ReaderSettings>().port});
    });
    r.on(0x60, [](Reader& rd, std::span<const uint8_t> p) {
        return one_byte(p, rd.part<ReaderSettings>().protocol);
    });
    // The reply goes out under the old check mode; the new one holds from the next frame.
    r.on(0x4D, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1 || (p[0] != 0x00 && p[0] != 0x01 && p[0] != 0x81))
            return fail(status::kBadParameter);
        // Only the pending value is set here. Writing check_mode directly would put this command's
        // own reply under the new check.
        rd.pending_check_mode = p[0];
        return ok();
    });
}

}  // namespace kq::sim
