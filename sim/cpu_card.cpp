// The reader's ISO 14443-4 and type B commands and the CPU and type B cards they reach:
// reset, block exchange and halt (0x5A-0x5C), the T=CL steps with a CID (0x6A-0x6C, 0x59),
// SeekCard and mf2_protocol (0x58), REQB (0x61), ATTRIB (0x63), the transparent exchange
// (0x64).
#include "cpu_card.h"

#include <algorithm>
#include <cstdio>

#include "card_statuses.h"
#include "families.h"
#include "reader.h"

namespace kq::sim {

namespace {
constexpr uint8_t kHltb = 0x50;
constexpr uint8_t kWupbBit = 0x08;  // PARAM bit of a type B request: WUPB instead of REQB

// The CPU card a reset reaches: the first in the field (the reader wakes halted cards too).
CpuCard* present_cpu_card(Reader& r) {
    const auto cards = r.field.all<CpuCard>();
    return cards.empty() ? nullptr : cards.front();
}

CpuCard* active_cpu_card(Reader& r) {
    for (auto* c : r.field.all<CpuCard>())
        if (c->protocol == CpuCard::Protocol::kActive) return c;
    return nullptr;
}

// Whatever a previous family answers for a shared command code, or "unknown command".
Reply pass_on(const Handler& previous, Reader& r, std::span<const uint8_t> p) {
    return previous ? previous(r, p) : fail(status::kUnknownCommand);
}
}  // namespace

std::string CpuCard::describe() const {
    return "ISO 14443-4 CPU card UID " + uid_text();
}

Bytes CpuCard::activate(uint8_t new_cid) {
    protocol = Protocol::kActive;
    state = State::active;
    cid = new_cid & 0x0F;
    files.reset();
    return ats;
}

std::string TypeBCard::describe() const {
    return "ISO 14443-3 type B card PUPI " + hex_text(pupi);
}

bool TypeBCard::request(uint8_t wanted_afi, bool wakeup, Bytes& atqb) {
    if (state == State::kHalted && !wakeup) return false;
    if (wanted_afi != 0 && wanted_afi != afi) return false;
    state = State::kReady;
    files.reset();
    // ATQB: 0x50, PUPI, application data, protocol info (ISO 14443-4 capable, FWI 8).
    atqb = {0x50, pupi[0], pupi[1], pupi[2], pupi[3], 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x81};
    return true;
}

bool TypeBCard::on_frame(std::span<const uint8_t> frame, bool fallback, Bytes& answer) {
    const bool hltb = frame.size() == 5 && frame[0] == kHltb;
    if (!fallback) {
        // HLTB with this card's identifier: answered 0x00 from ready or active.
        if (!hltb || !std::equal(pupi.begin(), pupi.end(), frame.begin() + 1)) return false;
        if (state != State::kReady && state != State::kActive) return false;
        state = State::kHalted;
        answer = {0x00};
        return true;
    }
    if (state != State::kActive || hltb) return false;  // a HLTB for another card is ignored
    answer = files.process(frame);
    return true;
}

void install_iso14443_4(Reader& r) {
    r.on(0x5A, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        CpuCard* c = present_cpu_card(rd);
        if (!c) return fail(card_status::kNoCard);
        return ok(c->activate(0));
    });
    // Block exchange: a transparent block in, the same form out (header echoed, n, answer).
    r.on(0x5B, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() < 4 || p.size() != std::size_t{p[3]} + 4u) return fail(status::kBadParameter);
        CpuCard* c = active_cpu_card(rd);
        if (!c) return fail(card_status::kNoCard);
        const Bytes answer = c->files.process(p.subspan(4));
        Bytes out = {p[0], p[1], p[2], static_cast<uint8_t>(answer.size())};
        out.insert(out.end(), answer.begin(), answer.end());
        return ok(out);
    });
    r.on(0x5C, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        CpuCard* c = active_cpu_card(rd);
        if (!c) return fail(card_status::kNoCard);
        c->protocol = CpuCard::Protocol::kHalted;
        c->state = CpuCard::State::halted;
        return ok();
    });
    r.on(0x6A, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return fail(status::kBadParameter);
        CpuCard* c = present_cpu_card(rd);
        if (!c) return fail(card_status::kNoCard);
        return ok(c->activate(p[0]));
    });
    r.on(0x6B, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return fail(status::kBadParameter);
        CpuCard* c = active_cpu_card(rd);
        if (!c) return fail(card_status::kNoCard);
        c->pps_parameter = p[0];
        return ok({static_cast<uint8_t>(0xD0 | c->cid)});
    });
    // Exchange with the card of a given CID: the answer starts with that CID.
    r.on(0x6C, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.empty()) return fail(status::kBadParameter);
        CpuCard* c = active_cpu_card(rd);
        if (!c || c->cid != (p[0] & 0x0F)) return fail(card_status::kNoCard);
        Bytes out = {p[0]};
        const Bytes answer = c->files.process(p.subspan(1));
        out.insert(out.end(), answer.begin(), answer.end());
        return ok(out);
    });
    // 0x59 with one byte is a PPS without CID; other payloads belong to the type A select.
    r.on(0x59, [previous = r.handler(0x59)](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return pass_on(previous, rd, p);
        CpuCard* c = active_cpu_card(rd);
        if (!c) return fail(card_status::kNoCard);
        c->pps_parameter = p[0];
        return ok({static_cast<uint8_t>(0xD0 | c->cid)});
    });
    // 0x58 without payload seeks a card (its UID, the last cascade level of a longer one, as
    // anticollision gives it); with value, length and data it is the
    // mf2 protocol command; one byte is the type A anticollision at a cascade level.
    r.on(0x58, [previous = r.handler(0x58)](Reader& rd, std::span<const uint8_t> p) {
        if (p.empty()) {
            CpuCard* c = present_cpu_card(rd);
            if (!c) return fail(card_status::kNoCard);
            const auto serial = c->serial();
            return ok(Bytes(serial.begin(), serial.end()));
        }
        if (p.size() >= 3 && p.size() == std::size_t{p[2]} + 3u) {
            if (!present_cpu_card(rd)) return fail(card_status::kNoCard);
            return ok();
        }
        return pass_on(previous, rd, p);
    });
    // Type B request: p1 the AFI (0 for every family), p2 the PARAM byte (bit 3: WUPB),
    // p3 not used. The answer is the first ATQB.
    r.on(0x61, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 3) return fail(status::kBadParameter);
        for (auto* t : rd.field.all<TypeBAirCard>()) t->on_poll();
        Bytes atqb;
        for (auto* b : rd.field.all<TypeBCard>())
            if (b->request(p[0], (p[1] & kWupbBit) != 0, atqb)) return ok(atqb);
        return fail(card_status::kNoCard);
    });
    // ATTRIB: PUPI, then parameters 1 to 4; the CID is the low half of parameter 4.
    r.on(0x63, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 8) return fail(status::kBadParameter);
        for (auto* b : rd.field.all<TypeBCard>()) {
            if (b->state != TypeBCard::State::kReady ||
                !std::equal(b->pupi.begin(), b->pupi.end(), p.begin()))
                continue;
            b->state = TypeBCard::State::kActive;
            std::copy(p.begin() + 4, p.end(), b->attrib_params);
            b->cid = p[7] & 0x0F;
            return ok({b->cid});
        }
        return fail(card_status::kNoCard);
    });
    // Transparent exchange: h0 h1 h2 n data; the reply echoes the header, then n and the
    // answer of the card that took the frame.
    r.on(0x64, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() < 4 || p.size() != std::size_t{p[3]} + 4u) return fail(status::kBadParameter);
        const auto frame = p.subspan(4);
        Bytes answer;
        bool answered = false;
        for (bool fallback : {false, true}) {
            for (auto* t : rd.field.all<TypeBAirCard>()) {
                if (t->on_frame(frame, fallback, answer)) {
                    answered = true;
                    break;
                }
            }
            if (answered) break;
        }
        if (!answered) return fail(card_status::kNoCard);
        Bytes out = {p[0], p[1], p[2], static_cast<uint8_t>(answer.size())};
        out.insert(out.end(), answer.begin(), answer.end());
        return ok(out);
    });
}

}  // namespace kq::sim
