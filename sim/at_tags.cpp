// The AT88RF020 tag's answers to its 10-byte commands and the reader's AT080 commands (0x70,
// 0x73-0x7E) with the AT080 tag they reach.
#include "at_tags.h"

#include <algorithm>
#include <cstdio>

#include "card_statuses.h"
#include "families.h"
#include "reader.h"

namespace kq::sim {

namespace {
// AT88RF020 operation codes.
constexpr uint8_t kLock = 0x2;
constexpr uint8_t kWrite = 0x3;
constexpr uint8_t kRead = 0x4;
constexpr uint8_t kCheck = 0x6;
constexpr uint8_t kDeselect = 0xA;
constexpr uint8_t kCount = 0xE;

constexpr uint8_t kNoAck = 0x00;  // AT080: the first reply byte when the tag refused

// Callers must pass at least four bytes, as the length is not checked here. 10 27 00 00 gives
// 0x00002710, which is 10000.
uint32_t le32(std::span<const uint8_t> b) {
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}
Bytes le32_bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Every AT080 command but the request finds its tag here, so an idle or halted tag stays out of
// reach until 0x70 makes it ready. A null result becomes kNoCard in the callers.
At080Tag* ready_at080(Reader& r) {
    for (auto* t : r.field.all<At080Tag>())
        if (t->state == At080Tag::State::kReady) return t;
    return nullptr;
}
}  // namespace

// The mask keeps the CID within the four bits that on_frame compares: 0x12 is stored as 2, while
// an unmasked 0x12 could never match a frame.
At88rf020Tag::At88rf020Tag(uint8_t tag_cid) : cid(tag_cid & 0x0F) {
    pages[0] = {0x88, 0x02, 0x00, 0x20, 0xDE, 0xAD, 0x00, 0x01};
}

std::string At88rf020Tag::describe() const {
    char text[48];
    std::snprintf(text, sizeof text, "AT88RF020 tag CID %u", cid);
    return text;
}

// False means the tag stays silent and the frame is offered on. The first byte carries the CID in
// its high half and the operation in its low half, so for CID 1 a read starts with 0x14. The fixed
// size of 10 keeps every index below in range.
bool At88rf020Tag::on_frame(std::span<const uint8_t> f, bool fallback, Bytes& answer) {
    if (fallback || deselected || f.size() != 10 || (f[0] >> 4) != cid) return false;
    const uint8_t op = f[0] & 0x0F;
    // A refusal is also an answer, so this returns true and the reader reports success with the
    // tag's status byte inside.
    auto status = [&](uint8_t s) {
        answer = {f[0], s};
        return true;
    };
    switch (op) {
        case kRead:
            if (f[1] >= kPages) return status(kNoPage);
            // Byte 1 is the page number here, not a status. Page 1 looks like kLocked, so only the
            // length, 10 bytes against 2, tells a good read from a refusal.
            answer = {f[0], f[1]};
            answer.insert(answer.end(), pages[f[1]].begin(), pages[f[1]].end());
            return true;
        case kWrite:
            // The page number is tested first because it later serves as both array index and
            // shift count; lock_bits has exactly one bit for each of the 32 pages.
            if (f[1] >= kPages) return status(kNoPage);
            if (!checked) return status(kNotChecked);
            // The shift binds before the &. With the initial 0x00000003, pages 0 and 1 give 1 and
            // are refused, while page 2 gives 0.
            if (lock_bits >> f[1] & 1) return status(kLocked);
            std::copy(f.begin() + 2, f.end(), pages[f[1]].begin());
            return status(0x00);
        case kLock:
            if (!checked) return status(kNotChecked);
            // The mask is the last four bytes of the frame, low byte first: f[6] = 0x04 locks page
            // 2.
            lock_bits |= le32(f.subspan(6, 4));  // lock bits are only ever set
            return status(0x00);
        case kCheck:
            // A wrong code also cancels an earlier right one, so writes and locks are refused
            // again until the code matches.
            checked = std::equal(check_code.begin(), check_code.end(), f.begin() + 2);
            return status(checked ? 0x00 : kWrongCode);
        case kDeselect:
            // From here the tag ignores all frames until on_poll, which the type B request calls.
            // The check code must then be given again, since on_poll does not restore it.
            deselected = true;
            checked = false;
            return status(0x00);
        case kCount:
            // Page 1 holds the counter (low byte first) and the six bytes of the last count.
            ++counter;
            // The page is updated directly, so counting works although page 1 is locked against
            // writes from the start. A count of 258 is stored as 02 01; after 65535 the counter
            // returns to 0.
            pages[1][0] = static_cast<uint8_t>(counter);
            pages[1][1] = static_cast<uint8_t>(counter >> 8);
            std::copy(f.begin() + 4, f.end(), pages[1].begin() + 2);
            return status(0x00);
        default:
            return false;  // not a command of this tag
    }
}

At080Tag::At080Tag(std::array<uint8_t, 4> tag_uid) : uid(tag_uid) {
    // Block reads answer from blocks while the request answers from uid, so the two copies have to
    // agree.
    std::copy(uid.begin(), uid.end(), blocks[0].begin());
    blocks[0][4] = 0x08;  // manufacturer byte
    for (auto& k : keys) k.fill(0xFF);
}

std::string At080Tag::describe() const {
    char text[48];
    std::snprintf(text, sizeof text, "AT080 tag UID %02X%02X%02X%02X", uid[0], uid[1], uid[2],
                  uid[3]);
    return text;
}

// Value 100 with address 5 becomes 64 00 00 00, 9B FF FF FF, 64 00 00 00, 05 FA 05 FA.
std::array<uint8_t, 16> at080_value_block(uint32_t value, uint8_t address) {
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) {
        const auto v = static_cast<uint8_t>(value >> (8 * i));
        b[i] = v;
        b[4 + i] = static_cast<uint8_t>(~v);
        b[8 + i] = v;
    }
    b[12] = address;
    b[13] = static_cast<uint8_t>(~address);
    b[14] = address;
    b[15] = static_cast<uint8_t>(~address);
    return b;
}

// Gives nothing unless all copies and complements agree. A block of zeros is therefore no value
// block: its complement bytes would have to be FF. The address byte is checked but not returned.
std::optional<uint32_t> at080_value_of(const std::array<uint8_t, 16>& b) {
    for (int i = 0; i < 4; ++i)
        if (b[i] != b[8 + i] || b[i] != static_cast<uint8_t>(~b[4 + i])) return std::nullopt;
    if (b[12] != b[14] || b[13] != b[15] || b[12] != static_cast<uint8_t>(~b[13]))
        return std::nullopt;
    return le32(std::span<const uint8_t>(b.data(), 4));
}

// The handlers keep no state of their own; it all lives in the tag. The working order is request,
// authenticate, then the block, value, key and AFI commands.
void install_at_tags(Reader& r) {
    using State = At080Tag::State;
    // Request: wakes the first tag (halted ones too) and answers its UID.
    r.on(0x70, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        const auto tags = rd.field.all<At080Tag>();
        if (tags.empty()) return fail(card_status::kNoCard);
        At080Tag* t = tags.front();
        t->state = State::kReady;
        // A new request ends the old session: the reader has to authenticate again, and an
        // uncommitted change is lost.
        t->authenticated = false;
        t->pending.reset();
        return ok(Bytes(t->uid.begin(), t->uid.end()));
    });
    // A handler for the acknowledged commands: `act` returns whether the tag accepted.
    auto acked = [&r](uint8_t code, std::size_t size, auto act) {
        // The size is checked before `act` runs, so the actions index the payload without tests of
        // their own. A refusal is still a successful reply whose byte is 0x00 instead of the
        // command code. The captures are copies because the handler outlives this function.
        r.on(code, [code, size, act](Reader& rd, std::span<const uint8_t> p) {
            if (p.size() != size) return fail(status::kBadParameter);
            At080Tag* t = ready_at080(rd);
            if (!t) return fail(card_status::kNoCard);
            return ok({act(*t, p) ? code : kNoAck});
        });
    };
    acked(0x73, 11, [](At080Tag& t, std::span<const uint8_t> p) {
        const uint8_t key = p[2];
        // The key number is tested before it is used as an index. A failed attempt also ends an
        // earlier authentication.
        t.authenticated = key < At080Tag::kKeys &&
                          std::equal(t.keys[key].begin(), t.keys[key].end(), p.begin() + 3);
        t.authenticated_area = static_cast<uint16_t>(p[0] | p[1] << 8);
        return t.authenticated;
    });
    acked(0x75, 17, [](At080Tag& t, std::span<const uint8_t> p) {
        // Block 0 is refused because it holds the UID. The 16 bytes are stored as they come, so
        // the block need not be in value form afterwards.
        if (!t.authenticated || p[0] == 0 || p[0] >= At080Tag::kBlocks) return false;
        std::copy(p.begin() + 1, p.end(), t.blocks[p[0]].begin());
        return true;
    });
    // Value commands: b1 the value block, b2 its address byte (write) or the block that
    // takes the result (increment, decrement; written on commit).
    acked(0x76, 6, [](At080Tag& t, std::span<const uint8_t> p) {
        if (!t.authenticated || p[0] == 0 || p[0] >= At080Tag::kBlocks) return false;
        t.blocks[p[0]] = at080_value_block(le32(p.subspan(2)), p[1]);
        return true;
    });
    auto change = [](bool up) {
        return [up](At080Tag& t, std::span<const uint8_t> p) {
            if (!t.authenticated || p[0] >= At080Tag::kBlocks || p[1] == 0 ||
                p[1] >= At080Tag::kBlocks)
                return false;
            const auto value = at080_value_of(t.blocks[p[0]]);
            const uint32_t by = le32(p.subspan(2));
            // The range is tested before the arithmetic, so nothing wraps. From 0xFFFFFFF0 an
            // increment of 0x0F passes and 0x10 is refused; a decrement may reach exactly 0.
            if (!value || (up ? *value > UINT32_MAX - by : by > *value)) return false;
            // The source block stays as it is. A later change replaces this one, but a refused
            // change leaves it waiting.
            t.pending = At080Tag::Pending{p[1], up ? *value + by : *value - by};
            return true;
        };
    };
    acked(0x78, 6, change(false));
    acked(0x79, 6, change(true));
    acked(0x7B, 0, [](At080Tag& t, std::span<const uint8_t>) {
        if (!t.pending) return false;
        // The result carries its own block number as address byte. Clearing the pending change
        // makes a second commit fail.
        t.blocks[t.pending->block] = at080_value_block(t.pending->value, t.pending->block);
        t.pending.reset();
        return true;
    });
    acked(0x7C, 0, [](At080Tag& t, std::span<const uint8_t>) {
        t.state = State::kHalted;
        t.authenticated = false;
        return true;
    });
    // Keys are 8 bytes: b selects key b / 2 and its half b % 2 (bytes 0-3 or 4-7).
    acked(0x7D, 5, [](At080Tag& t, std::span<const uint8_t> p) {
        const int key = p[0] / 2;
        if (!t.authenticated || key >= At080Tag::kKeys) return false;
        // p[0] = 5 replaces bytes 4-7 of key 2. A whole key takes two commands, and between them
        // the tag expects the half-changed key.
        std::copy(p.begin() + 1, p.end(), t.keys[key].begin() + 4 * (p[0] % 2));
        return true;
    });
    // AFI: w the application code kept with it, b the AFI, c nonzero locks it.
    acked(0x7E, 4, [](At080Tag& t, std::span<const uint8_t> p) {
        // None of the commands clears the lock, so a write with a nonzero p[3] is the last one
        // accepted.
        if (!t.authenticated || t.afi_locked) return false;
        t.afi_code = static_cast<uint16_t>(p[0] | p[1] << 8);
        t.afi = p[2];
        t.afi_locked = p[3] != 0;
        return true;
    });
    // The copying commands: a refusal is a reader status.
    r.on(0x74, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return fail(status::kBadParameter);
        At080Tag* t = ready_at080(rd);
        if (!t) return fail(card_status::kNoCard);
        // Block 0 can be read before authentication; the other blocks cannot.
        if (p[0] >= At080Tag::kBlocks || (p[0] != 0 && !t->authenticated))
            return fail(card_status::kTagRefused);
        return ok(Bytes(t->blocks[p[0]].begin(), t->blocks[p[0]].end()));
    });
    r.on(0x77, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 2) return fail(status::kBadParameter);
        At080Tag* t = ready_at080(rd);
        if (!t) return fail(card_status::kNoCard);
        if (!t->authenticated || p[0] >= At080Tag::kBlocks) return fail(card_status::kTagRefused);
        const auto value = at080_value_of(t->blocks[p[0]]);
        if (!value) return fail(card_status::kTagRefused);
        return ok(le32_bytes(*value));
    });
    // Decrement and write the result to b2 at once; the answer is the new value.
    r.on(0x7A, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 6) return fail(status::kBadParameter);
        At080Tag* t = ready_at080(rd);
        if (!t) return fail(card_status::kNoCard);
        if (!t->authenticated || p[0] >= At080Tag::kBlocks || p[1] == 0 ||
            p[1] >= At080Tag::kBlocks)
            return fail(card_status::kTagRefused);
        const auto value = at080_value_of(t->blocks[p[0]]);
        const uint32_t by = le32(p.subspan(2));
        if (!value || by > *value) return fail(card_status::kTagRefused);
        // This bypasses the pending change, which stays as it was. With 100 in p[0] and 30 to take
        // off, block p[1] gets 70 and the answer is 46 00 00 00.
        t->blocks[p[1]] = at080_value_block(*value - by, p[1]);
        return ok(le32_bytes(*value - by));
    });
}

}  // namespace kq::sim
