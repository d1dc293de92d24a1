// The reader's contact-slot commands: the fixed SAM and CPU-card slot commands (0x3C-0x3E,
// 0x5D, 0x5E) and the selectable slots under either of the two slot code maps.
#include "sam_slots.h"

#include "card_statuses.h"
#include "families.h"
#include "reader.h"

namespace kq::sim {

namespace {
enum class Op { kReset, kTransmit, kPps, kTrans };

struct SlotCommand {
    int slot;
    Op op;
};

// The slot and operation of `code` under `map`; slot -1 when the code is not a slot command.
SlotCommand decode(SlotMap map, uint8_t code) {
    if (map == SlotMap::kFirst) {
        if (code >= 0x08 && code <= 0x0F)
            return {(code - 0x08) / 2, code & 1 ? Op::kTransmit : Op::kReset};
        if (code == 0x10 || code == 0x11) return {code - 0x10, Op::kPps};
        if (code >= 0x20 && code <= 0x26 && (code & 1) == 0) return {(code - 0x20) / 2, Op::kTrans};
        return {-1, Op::kReset};
    }
    static constexpr uint8_t kBase[SamSlots::kSlots] = {0x08, 0x0B, 0x18, 0x1B};
    for (int s = 0; s < SamSlots::kSlots; ++s)
        if (code >= kBase[s] && code <= kBase[s] + 2)
            return {s, static_cast<Op>(code - kBase[s])};  // reset, transmit, PPS
    return {-1, Op::kReset};
}

// Whether a payload has the form of the slot operation.
bool has_form(SlotMap map, Op op, std::span<const uint8_t> p) {
    switch (op) {
        case Op::kReset:
            return p.size() == 1;
        case Op::kPps:
            // PPS0 and PPS1 of ISO 7816-3; PPS0 must announce PPS1 (bit 4), which also keeps
            // the two-byte I-CODE commands on the shared codes 0x10 and 0x1A apart.
            return p.size() == 2 && (p[0] & 0x10) != 0;
        case Op::kTrans:
            return p.size() >= 2 && p.size() == std::size_t{p[0]} + 2u;
        case Op::kTransmit:
            if (map == SlotMap::kArm) return !p.empty() && p.size() == std::size_t{p[0]} + 1u;
            return p.size() >= 3 && p.size() == std::size_t{p[2]} + 3u;
    }
    return false;
}

Reply reset(ContactCard* card, std::span<const uint8_t> p) {
    if (p.size() != 1) return fail(status::kBadParameter);
    if (!card) return fail(card_status::kSlotEmpty);
    card->powered = true;
    card->reset_parameter = p[0];
    card->files.reset();
    return ok(card->atr);
}

// A command block (two header bytes, n, data): the reply is the response APDU.
Reply transmit_block(ContactCard* card, std::span<const uint8_t> p) {
    if (p.size() < 3 || p.size() != std::size_t{p[2]} + 3u) return fail(status::kBadParameter);
    if (!card) return fail(card_status::kSlotEmpty);
    if (!card->powered) return fail(card_status::kSlotOff);
    return ok(card->files.process(p.subspan(3)));
}

Reply run(SlotMap map, Op op, ContactCard* card, std::span<const uint8_t> p) {
    if (!has_form(map, op, p)) return fail(status::kBadParameter);
    if (op == Op::kReset) return reset(card, p);
    if (!card) return fail(card_status::kSlotEmpty);
    if (!card->powered) return fail(card_status::kSlotOff);
    switch (op) {
        case Op::kPps:
            card->pps = {p[0], p[1]};
            return ok();
        case Op::kTrans:  // length, expected length, data
            return ok(card->files.process(p.subspan(2)));
        case Op::kTransmit:
            if (map == SlotMap::kArm) return ok(card->files.process(p.subspan(1)));
            return ok(card->files.process(p.subspan(3)));
        default:
            return fail(status::kBadParameter);
    }
}

ContactCard* slot_card(SamSlots& s, int slot) {
    return s.slots[slot] ? &*s.slots[slot] : nullptr;
}
}  // namespace

ContactCard& SamSlots::insert(int index) {
    slots[index].emplace();
    slots[index]->atr[3] = static_cast<uint8_t>('0' + index);
    return *slots[index];
}

void install_sam_slots(Reader& r) {
    r.on(0x3C, [](Reader& rd, std::span<const uint8_t> p) {
        return reset(slot_card(rd.part<SamSlots>(), 0), p);
    });
    r.on(0x3D, [](Reader& rd, std::span<const uint8_t> p) {
        return transmit_block(slot_card(rd.part<SamSlots>(), 0), p);
    });
    r.on(0x3E, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        if (auto* c = slot_card(rd.part<SamSlots>(), 0)) c->powered = false;
        return ok();
    });
    r.on(0x5D, [](Reader& rd, std::span<const uint8_t> p) {
        auto& s = rd.part<SamSlots>();
        return reset(s.cpu_slot ? &*s.cpu_slot : nullptr, p);
    });
    r.on(0x5E, [](Reader& rd, std::span<const uint8_t> p) {
        auto& s = rd.part<SamSlots>();
        return transmit_block(s.cpu_slot ? &*s.cpu_slot : nullptr, p);
    });

    // Every code of either map. Where another family handles the same code (0x10 and 0x20
    // under the first map, 0x1A under the ARM map), the slot takes a command only when its
    // payload has the slot command's form and the slot holds a card that can take it
    // (powered, except for a reset); everything else goes on to that family.
    for (unsigned code = 0x08; code <= 0x26; ++code) {
        const bool first = decode(SlotMap::kFirst, static_cast<uint8_t>(code)).slot >= 0;
        const bool arm = decode(SlotMap::kArm, static_cast<uint8_t>(code)).slot >= 0;
        if (!first && !arm) continue;
        r.on(static_cast<uint8_t>(code), [code, previous = r.handler(static_cast<uint8_t>(code))](
                                             Reader& rd, std::span<const uint8_t> p) {
            auto& s = rd.part<SamSlots>();
            const SlotCommand c = decode(s.map, static_cast<uint8_t>(code));
            if (c.slot < 0) return previous ? previous(rd, p) : fail(status::kUnknownCommand);
            ContactCard* card = slot_card(s, c.slot);
            if (previous) {
                const bool ready = card && (c.op == Op::kReset || card->powered);
                if (!ready || !has_form(s.map, c.op, p)) return previous(rd, p);
            }
            return run(s.map, c.op, card, p);
        });
    }
}

}  // namespace kq::sim
