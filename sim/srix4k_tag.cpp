// The reader's SRIX4K commands: poll (0x67) and the tag commands inside command 0x68.
#include "srix4k_tag.h"

#include <algorithm>
#include <cstdio>

#include "card_statuses.h"
#include "families.h"
#include "reader.h"

namespace kq::sim {

namespace {
// Answers the poll command and the tag commands by moving the tags in the field between their
// states. A poll puts tags into inventory, a select picks one of those by chip ID, and the block,
// UID, completion and reset commands then act on the selected tag. The selection is stored only in
// each tag's state, so it is looked up again for every command.
constexpr uint8_t kReadBlock = 0x08;
constexpr uint8_t kWriteBlock = 0x09;
constexpr uint8_t kGetUid = 0x0B;
constexpr uint8_t kResetToInventory = 0x0C;
constexpr uint8_t kSelect = 0x0E;
constexpr uint8_t kCompletion = 0x0F;

Srix4kTag* selected(Reader& r) {
    for (auto* t : r.field.all<Srix4kTag>())
        if (t->state == Srix4kTag::State::kSelected) return t;
    return nullptr;
}

// Least significant byte first: 01 02 00 00 is 0x0201, or 513.
uint32_t counter_value(const std::array<uint8_t, 4>& b) {
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}

// The first payload byte picks the tag command. Its length is checked before the selection, so a
// malformed command gets kBadParameter even when no tag is selected.
Reply tag_command(Reader& r, std::span<const uint8_t> p) {
    if (p.empty()) return fail(status::kBadParameter);
    const uint8_t code = p[0];
    if (code == kSelect) {
        if (p.size() != 2) return fail(status::kBadParameter);
        Srix4kTag* chosen = nullptr;
        // The loop runs on after a match so that a tag selected earlier is released wherever it
        // stands in the list. If 5B is selected and 5A is asked for, 5B returns to inventory. An
        // ID that matches nothing also releases the selected tag, and with duplicate IDs the first
        // one wins. A tag still in kReady is passed over, so a poll has to come first.
        for (auto* t : r.field.all<Srix4kTag>()) {
            if (t->state == Srix4kTag::State::kDeactivated || t->state == Srix4kTag::State::kReady)
                continue;
            if (t->chip_id == p[1] && !chosen) {
                chosen = t;
                t->state = Srix4kTag::State::kSelected;
            } else if (t->state == Srix4kTag::State::kSelected) {
                t->state = Srix4kTag::State::kInventory;  // one tag is selected at a time
            }
        }
        if (!chosen) return fail(card_status::kNoCard);
        return ok({chosen->chip_id});
    }
    Srix4kTag* t = selected(r);
    switch (code) {
        case kReadBlock: {
            if (p.size() != 2) return fail(status::kBadParameter);
            if (!t) return fail(card_status::kNoCard);
            if (p[1] >= Srix4kTag::kBlocks) return fail(card_status::kTagRefused);
            const auto& b = t->blocks[p[1]];
            return ok(Bytes(b.begin(), b.end()));
        }
        case kWriteBlock: {
            if (p.size() != 6) return fail(status::kBadParameter);
            if (!t) return fail(card_status::kNoCard);
            if (p[1] >= Srix4kTag::kBlocks) return fail(card_status::kTagRefused);
            std::array<uint8_t, 4> data = {p[2], p[3], p[4], p[5]};
            // Blocks 5 and 6 are count-down counters: a write may only lower them.
            if ((p[1] == 5 || p[1] == 6) && counter_value(data) > counter_value(t->blocks[p[1]]))
                return fail(card_status::kTagRefused);
            // Writing a counter's present value again is accepted, since only a higher one is
            // refused.
            t->blocks[p[1]] = data;
            return ok();
        }
        case kGetUid:
            if (p.size() != 1) return fail(status::kBadParameter);
            if (!t) return fail(card_status::kNoCard);
            return ok(Bytes(t->uid.begin(), t->uid.end()));
        case kCompletion:
            if (p.size() != 1) return fail(status::kBadParameter);
            if (!t) return fail(card_status::kNoCard);
            // Both poll and select skip a deactivated tag, so neither can bring it back.
            t->state = Srix4kTag::State::kDeactivated;
            return ok();
        case kResetToInventory:
            if (p.size() != 1) return fail(status::kBadParameter);
            if (!t) return fail(card_status::kNoCard);
            // Unlike after completion, the tag can be selected again without another poll.
            t->state = Srix4kTag::State::kInventory;
            return ok();
        default:
            return fail(status::kBadParameter);
    }
}
}  // namespace

Srix4kTag::Srix4kTag(uint8_t id, std::array<uint8_t, 8> tag_uid) : chip_id(id), uid(tag_uid) {
    // The counters start at their highest value; from zero, every write except zero would be
    // refused.
    blocks[5] = blocks[6] = {0xFF, 0xFF, 0xFF, 0xFF};
}

std::string Srix4kTag::describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "SRIX4K tag chip ID %02X", chip_id);
    return text;
}

void install_srix4k(Reader& r) {
    // Poll: the reader's initiate moves every tag that is not deactivated into inventory
    // and answers the first tag's chip ID.
    r.on(0x67, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        Srix4kTag* first = nullptr;
        for (auto* t : rd.field.all<Srix4kTag>()) {
            if (t->state == Srix4kTag::State::kDeactivated) continue;
            // This includes a selected tag, so a new select must follow each poll before blocks
            // can be used.
            t->state = Srix4kTag::State::kInventory;
            if (!first) first = t;
        }
        if (!first) return fail(card_status::kNoCard);
        return ok({first->chip_id});
    });
    r.on(0x68, tag_command);
}

}  // namespace kq::sim
