// The exchanges the command families make into the one reply type: the reply copied whole,
// a fixed number of its bytes handed back, its first byte checked as an acknowledgement, or
// its data dropped; and a payload made of a few leading bytes and the caller's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "link/link.h"

namespace kq::families {

using link::ReaderHandle;
using link::Reply;
using link::Status;

// One exchange whose reply data go to `out` whole: the caller gives room for the longest
// reply (255 bytes); rf_get_datalen tells how many arrived.
inline Status exchange_copied(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                              unsigned char* out) {
    Reply r;
    if (link::command(h, code, payload, r) != link::kOk) return r.status;
    r.copy_arrived(0, out, link::kReplyRoom);
    return link::kOk;
}

// Hands the first `n` reply bytes to `out`, zeros for those a short reply did not carry: the
// reply's status when it failed, kForm (`out` untouched) when fewer than `need` bytes
// arrived; by default a reply that carries nothing at all has nothing to hand back.
inline Status hand_back(const Reply& r, unsigned char* out, std::size_t n, std::size_t need = 1) {
    if (!r.ok()) return r.status;
    if (r.count < need) return link::kForm;
    r.copy(0, n, out);
    return link::kOk;
}

// Hands the reply bytes that arrived to `out`, at most `room` of them, and leaves the rest of
// `out` as it was: for outputs whose length is the reader's. The reply's status when it
// failed; kForm (`out` untouched) for a reply that carries nothing.
inline Status hand_back_arrived(const Reply& r, unsigned char* out, std::size_t room) {
    if (!r.ok()) return r.status;
    if (r.count == 0) return link::kForm;
    r.copy_arrived(0, out, room);
    return link::kOk;
}

// One exchange whose first `n` reply bytes go to `out` (see hand_back).
inline Status exchange_fixed(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                             unsigned char* out, std::size_t n) {
    Reply r;
    link::command(h, code, payload, r);
    return hand_back(r, out, n);
}

// One exchange whose first reply byte must be `ack`, else `wrong` (an empty reply too).
inline Status exchange_acked(ReaderHandle h, uint8_t code, std::span<const uint8_t> payload,
                             uint8_t ack, Status wrong) {
    Reply r;
    if (link::command(h, code, payload, r) != link::kOk) return r.status;
    return r.starts_with(ack) ? link::kOk : wrong;
}

// One exchange whose reply is received and checked, and its data dropped.
inline Status exchange_dropped(ReaderHandle h, uint8_t code,
                               std::span<const uint8_t> payload = {}) {
    Reply r;
    return link::command(h, code, payload, r);
}

// One exchange whose payload is `prefix` and then `length` data bytes; more than one payload
// holds is refused (kRange), not cut, and nothing is sent.
inline Status prefixed_exchange(ReaderHandle h, uint8_t code, std::span<const uint8_t> prefix,
                                uint8_t length, const unsigned char* data, Reply& r) {
    r = Reply{};
    if (prefix.size() + length > link::kMaxPayload) return r.status = link::kRange;
    uint8_t payload[link::kMaxPayload];
    std::memcpy(payload, prefix.data(), prefix.size());
    if (length) std::memcpy(payload + prefix.size(), data, length);
    return link::command(h, code, {payload, prefix.size() + length}, r);
}

}  // namespace kq::families
