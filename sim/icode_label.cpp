// I-CODE labels and the reader's I-CODE commands (code 0x10): unit configuration, port and
// information; the time-slot anticollision, reads, write and halt; quiet bits and EAS. Also
// the reader's configuration command 0x1A.
//
// Replies: an anticollision gives 8 bytes per slot, the serial number of the one label that
// answered in it, eight 00 bytes for an empty slot and eight FF bytes for a collision. Reads
// give per slot a status byte (icode_slot) and 4 bytes per block (zeros unless one label
// answered); write and halt give a status byte per slot.
#include "icode_label.h"

#include <algorithm>
#include <cstring>

#include "families.h"
#include "reader.h"

namespace kq::sim {

IcodeLabel::IcodeLabel(const Uid& serial) {
    std::memcpy(blocks[0].data(), serial.data(), 4);
    std::memcpy(blocks[1].data(), serial.data() + 4, 4);
}

std::string IcodeLabel::describe() const {
    return "I-CODE label SNR " + uid_text(serial());
}

Uid IcodeLabel::serial() const {
    Uid s;
    std::memcpy(s.data(), blocks[0].data(), 4);
    std::memcpy(s.data() + 4, blocks[1].data(), 4);
    return s;
}

int IcodeLabel::slot_for(uint8_t hash, int slots) const {
    return (blocks[0][0] + hash) % slots;
}

std::vector<Uid> default_icode_serials() {
    return {{0x3C, 0x15, 0x8A, 0x20, 0x61, 0x00, 0x01, 0x00}};
}

namespace {

using Label = IcodeLabel;

int slots_of(uint8_t parameter) {
    const int code = parameter >> 5;
    return code == 0 ? 1 : 2 << code;
}

Reply sized(Bytes r) {
    if (r.size() > tag_layer::kMaxReply) return fail(status::kReplyTooLong);
    return ok(std::move(r));
}

std::vector<Label*> awake(Reader& r) {
    std::vector<Label*> out;
    for (Label* l : r.field.all<Label>())
        if (!l->halted) out.push_back(l);
    return out;
}

// Per slot: a status byte and `count` blocks of the one label in it.
Reply slot_read(const std::vector<Label*>& labels, int slots, int first, int count,
                bool by_last_slot, uint8_t hash) {
    if (first + count > Label::kBlocks) return fail(status::kBadParameter);
    if (static_cast<std::size_t>(slots) * (1 + 4 * count) > tag_layer::kMaxReply)
        return fail(status::kReplyTooLong);
    Bytes out;
    for (int s = 0; s < slots; ++s) {
        const Label* one = nullptr;
        int n = 0;
        for (const Label* l : labels)
            if ((by_last_slot ? l->slot : l->slot_for(hash, slots)) == s) {
                one = l;
                ++n;
            }
        out.push_back(n == 0  ? icode_slot::kEmpty
                      : n > 1 ? icode_slot::kCollision
                              : icode_slot::kAnswered);
        for (int b = first; b < first + count; ++b)
            for (int i = 0; i < 4; ++i) out.push_back(n == 1 ? one->blocks[b][i] : 0x00);
    }
    return sized(std::move(out));
}

Reply icode(Reader& r, std::span<const uint8_t> p) {
    if (p.empty()) return fail(status::kBadParameter);
    auto& unit = r.part<IcodeUnit>();
    const auto a = p.subspan(1);
    switch (p[0]) {
        case 0x01:  // configuration bytes
            if (a.size() != 2) return fail(status::kBadParameter);
            unit.config[0] = a[0];
            unit.config[1] = a[1];
            return ok({0x00});
        case 0x02:  // information: unit version, then the configuration bytes
            if (!a.empty()) return fail(status::kBadParameter);
            return ok({0x01, unit.config[0], unit.config[1]});
        case 0x03:
            if (a.size() != 1) return fail(status::kBadParameter);
            unit.port = a[0];
            return ok({a[0]});
        case 0x04:
            if (!a.empty()) return fail(status::kBadParameter);
            return ok({unit.port});
        case 0x05:  // read without anticollision: slots from the parameter's slot code
            if (a.size() != 3) return fail(status::kBadParameter);
            return slot_read(awake(r), slots_of(a[0]), a[1], a[2], false, a[0] & 0x1F);
        case 0x06:  // anticollision
        {
            if (a.size() != 1) return fail(status::kBadParameter);
            const int slots = slots_of(a[0]);
            unit.slots = slots;
            const auto labels = awake(r);
            for (Label* l : r.field.all<Label>()) l->slot = -1;
            if (static_cast<std::size_t>(slots) * 8 > tag_layer::kMaxReply)
                return fail(status::kReplyTooLong);
            Bytes out;
            for (int s = 0; s < slots; ++s) {
                std::vector<Label*> here;
                for (Label* l : labels)
                    if (l->slot_for(a[0] & 0x1F, slots) == s) here.push_back(l);
                for (Label* l : here) l->slot = s;
                if (here.size() == 1) {
                    const Uid snr = here[0]->serial();
                    out.insert(out.end(), snr.begin(), snr.end());
                } else {
                    out.insert(out.end(), 8, here.empty() ? 0x00 : 0xFF);
                }
            }
            return sized(std::move(out));
        }
        case 0x07:  // read in the slots of the last anticollision
            if (a.size() != 2) return fail(status::kBadParameter);
            return slot_read(awake(r), unit.slots, a[0], a[1], true, 0);
        case 0x08:  // write: hash, block, 4 data bytes, one bit per slot
        {
            const std::size_t field_bytes = (unit.slots + 7) / 8;
            if (a.size() != 6 + field_bytes || a[1] >= Label::kBlocks)
                return fail(status::kBadParameter);
            if (static_cast<std::size_t>(unit.slots) > tag_layer::kMaxReply)
                return fail(status::kReplyTooLong);
            const auto labels = awake(r);
            Bytes out;
            for (int s = 0; s < unit.slots; ++s) {
                const bool marked = a[6 + s / 8] & (1u << (s % 8));
                std::vector<Label*> here;
                if (marked)
                    for (Label* l : labels)
                        if (l->slot == s) here.push_back(l);
                if (here.empty()) {
                    out.push_back(icode_slot::kEmpty);
                } else if (a[1] < Label::kSerialBlocks) {
                    out.push_back(icode_slot::kReadOnly);
                } else {
                    for (Label* l : here) std::memcpy(l->blocks[a[1]].data(), a.data() + 2, 4);
                    out.push_back(here.size() > 1 ? icode_slot::kCollision : icode_slot::kAnswered);
                }
            }
            return sized(std::move(out));
        }
        case 0x09:  // halt the labels whose serial number starts with the 4 bytes (00s: all)
        {
            if (a.size() != 5) return fail(status::kBadParameter);
            if (static_cast<std::size_t>(unit.slots) > tag_layer::kMaxReply)
                return fail(status::kReplyTooLong);
            const bool all = std::all_of(a.begin() + 1, a.end(), [](uint8_t b) { return !b; });
            Bytes out(unit.slots, icode_slot::kEmpty);
            for (Label* l : awake(r)) {
                if (!all && std::memcmp(l->blocks[0].data(), a.data() + 1, 4) != 0) continue;
                l->halted = true;
                if (l->slot >= 0 && l->slot < unit.slots) out[l->slot] = icode_slot::kAnswered;
            }
            return sized(std::move(out));
        }
        case 0x0A:  // wake every halted label
            if (!a.empty()) return fail(status::kBadParameter);
            for (Label* l : r.field.all<Label>()) l->halted = false;
            return ok({0x00});
        case 0x0B:  // EAS: 1 when a label in the field has its EAS bit set
        {
            if (!a.empty()) return fail(status::kBadParameter);
            const auto labels = awake(r);
            const bool any =
                std::any_of(labels.begin(), labels.end(), [](const Label* l) { return l->eas; });
            if (any) r.event("EAS alarm: I-CODE label");
            return ok({static_cast<uint8_t>(any ? 1 : 0)});
        }
        default:
            return fail(status::kBadParameter);
    }
}

}  // namespace

void install_icode(Reader& r) {
    r.on(0x10, icode);
    r.on(0x1A, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 2 || p[0] != 0x01) return fail(status::kBadParameter);
        rd.part<IcodeUnit>().config_mode_value = p[1];
        return ok();
    });
}

}  // namespace kq::sim
