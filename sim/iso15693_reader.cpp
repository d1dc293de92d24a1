// The reader's ISO 15693 commands (code 0x20): the standard command set and the custom
// commands, run against the Iso15693Tag cards in the field as the tags themselves would.
//
// Reply layout: two tag-layer status bytes (0 0 on success), then for commands whose tag
// answer keeps its response flags the flags byte (bit 0: error) and the error code or the
// data; for the commands whose flags the reader strips (stay quiet, system information,
// block reads, security status) the data follow at once, and a tag's error comes back as
// 00 and the error code. A 16-slot inventory gives one byte (no tag, collision) per empty
// or colliding slot and a whole answer per slot with one tag.
#include <algorithm>
#include <cstring>
#include <optional>

#include "families.h"
#include "iso15693_tag.h"
#include "reader.h"

namespace kq::sim {

namespace {

using Tag = Iso15693Tag;
namespace err = iso15693_error;

constexpr uint8_t kSelectFlag = 0x10;   // non-inventory; AFI flag in inventories
constexpr uint8_t kAddressFlag = 0x20;  // non-inventory; one slot in inventories
constexpr uint8_t kOptionFlag = 0x40;
constexpr uint8_t kManufacturer = 0x04;
constexpr int kSlots = 16;

// What one tag answers: nothing, an error code, or success with data.
struct Answer {
    bool silent = false;
    uint8_t error = 0;
    Bytes data;
};
Answer silent() {
    return Answer{true, 0, {}};
}
Answer error(uint8_t code) {
    return Answer{false, code, {}};
}
Answer done(Bytes data = {}) {
    return Answer{false, 0, std::move(data)};
}

enum class Layout { kFlags, kStripped };

// The reader's reply to the answers of the tags a command reached.
Reply reply(const std::vector<Answer>& answers, Layout layout) {
    const Answer* one = nullptr;
    int answering = 0;
    for (const auto& a : answers)
        if (!a.silent) {
            one = &a;
            ++answering;
        }
    if (answering == 0) return ok({tag_layer::kNoTag, 0x00});
    if (answering > 1) return ok({tag_layer::kCollision, 0x00});
    Bytes r = {0x00, 0x00};
    if (layout == Layout::kFlags) {
        if (one->error) {
            r.insert(r.end(), {0x01, one->error});
        } else {
            r.push_back(0x00);
            if (one->data.empty()) r.push_back(0x00);
        }
    } else if (one->error) {
        r[1] = one->error;
        return ok(r);
    }
    r.insert(r.end(), one->data.begin(), one->data.end());
    return ok(r);
}

bool is_uid(const Tag& t, std::span<const uint8_t> uid) {
    return std::equal(uid.begin(), uid.end(), t.uid.begin());
}

// The tags a non-inventory command reaches, as each tag decides from the request flags.
std::optional<std::vector<Tag*>> reached(Reader& r, uint8_t flags, std::span<const uint8_t> uid) {
    if ((flags & kSelectFlag) && (flags & kAddressFlag)) return std::nullopt;
    std::vector<Tag*> out;
    for (Tag* t : r.field.all<Tag>()) {
        if (flags & kAddressFlag) {
            if (!uid.empty() && is_uid(*t, uid)) out.push_back(t);
        } else if (flags & kSelectFlag) {
            if (t->state == Tag::State::kSelected) out.push_back(t);
        } else if (t->state != Tag::State::kQuiet) {
            out.push_back(t);
        }
    }
    return out;
}

bool blocks_exist(int first, int count) {
    return first + count <= Tag::kBlocks;
}

Bytes block_data(const Tag& t, int first, int count, bool with_security) {
    Bytes d;
    for (int b = first; b < first + count; ++b) {
        if (with_security) d.push_back(t.locked[b] ? 0x01 : 0x00);
        d.insert(d.end(), t.blocks[b].begin(), t.blocks[b].end());
    }
    return d;
}

// The standard and custom commands that address tags, one tag at a time.
Answer run(Tag& t, uint8_t sub, uint8_t flags, std::span<const uint8_t> a) {
    switch (sub) {
        case 0x02:  // reset to ready
            t.state = Tag::State::kReady;
            return done();
        case 0x03:  // stay quiet: the tag does not answer
            t.state = Tag::State::kQuiet;
            return silent();
        case 0x04:  // system information: all four fields; memory size as blocks - 1
        {
            Bytes d = {0x0F};
            d.insert(d.end(), t.uid.begin(), t.uid.end());
            d.insert(d.end(), {t.dsfid, t.afi, Tag::kBlocks - 1, t.ic_reference});
            return done(d);
        }
        case 0x05:  // read blocks
            if (!blocks_exist(a[0], a[1])) return error(err::kBlockNotAvailable);
            return done(block_data(t, a[0], a[1], flags & kOptionFlag));
        case 0x06:  // write blocks: refused as a whole when one of them is locked
        {
            const int first = a[0], count = a[1];
            if (!blocks_exist(first, count)) return error(err::kBlockNotAvailable);
            for (int b = first; b < first + count; ++b)
                if (t.locked[b]) return error(err::kLocked);
            const uint8_t* data = a.data() + 10;
            for (int b = first; b < first + count; ++b)
                std::memcpy(t.blocks[b].data(), data + 4 * (b - first), 4);
            return done();
        }
        case 0x07:  // lock block
            if (a[0] >= Tag::kBlocks) return error(err::kBlockNotAvailable);
            if (t.locked[a[0]]) return error(err::kAlreadyLocked);
            t.locked[a[0]] = true;
            return done();
        case 0x08:
            if (t.afi_locked) return error(err::kLocked);
            t.afi = a[0];
            return done();
        case 0x09:
            if (t.dsfid_locked) return error(err::kLocked);
            t.dsfid = a[0];
            return done();
        case 0x0A:
            if (t.dsfid_locked) return error(err::kAlreadyLocked);
            t.dsfid_locked = true;
            return done();
        case 0x0E:
            if (t.afi_locked) return error(err::kAlreadyLocked);
            t.afi_locked = true;
            return done();
        case 0x0B:  // block security status
        {
            if (!blocks_exist(a[0], a[1])) return error(err::kBlockNotAvailable);
            Bytes d;
            for (int b = a[0]; b < a[0] + a[1]; ++b) d.push_back(t.locked[b] ? 0x01 : 0x00);
            return done(d);
        }
        case 0x10:  // set EAS
        case 0x11:  // clear EAS
            if (a[0] != kManufacturer) return silent();
            if (t.eas_locked) return error(err::kLocked);
            t.eas = sub == 0x10;
            return done();
        case 0x12:  // EAS alarm: only a tag whose EAS is set answers
            if (a[0] != kManufacturer || !t.eas) return silent();
            return done(Bytes(t.eas_answer.begin(), t.eas_answer.end()));
        case 0x13:
            if (a[0] != kManufacturer) return silent();
            if (t.eas_locked) return error(err::kAlreadyLocked);
            t.eas_locked = true;
            return done();
        case 0x14:  // write two blocks, from an even block
        {
            const int b = a[0];
            if (b % 2 || !blocks_exist(b, 2)) return error(err::kBlockNotAvailable);
            if (t.locked[b] || t.locked[b + 1]) return error(err::kLocked);
            std::memcpy(t.blocks[b].data(), a.data() + 9, 4);
            std::memcpy(t.blocks[b + 1].data(), a.data() + 13, 4);
            return done();
        }
        case 0x15:  // lock two blocks
        {
            const int b = a[0];
            if (b % 2 || !blocks_exist(b, 2)) return error(err::kBlockNotAvailable);
            if (t.locked[b] || t.locked[b + 1]) return error(err::kAlreadyLocked);
            t.locked[b] = t.locked[b + 1] = true;
            return done();
        }
        default:
            return error(err::kNotSupported);
    }
}

// Bytes after the flags byte, and where the UID field starts in them (-1: none).
struct Shape {
    int length;
    int uid_at;
    Layout layout;
};

std::optional<Shape> shape_of(uint8_t sub, std::span<const uint8_t> a) {
    switch (sub) {
        case 0x01:
            return Shape{8, 0, Layout::kFlags};
        case 0x02:
            return Shape{8, 0, Layout::kFlags};
        case 0x03:
            return Shape{8, 0, Layout::kStripped};
        case 0x04:
            return Shape{8, 0, Layout::kStripped};
        case 0x05:
            return Shape{10, 2, Layout::kStripped};
        case 0x06:
            return a.size() < 2 ? std::nullopt
                                : std::optional<Shape>({10 + 4 * a[1], 2, Layout::kFlags});
        case 0x07:
        case 0x08:
        case 0x09:
            return Shape{9, 1, Layout::kFlags};
        case 0x0A:
        case 0x0E:
            return Shape{8, 0, Layout::kFlags};
        case 0x0B:
            return Shape{10, 2, Layout::kStripped};
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
            return Shape{1, -1, Layout::kFlags};
        case 0x14:
            return Shape{17, 1, Layout::kFlags};
        case 0x15:
            return Shape{9, 1, Layout::kFlags};
        default:
            return std::nullopt;
    }
}

Reply too_long_or(Bytes r) {
    if (r.size() > tag_layer::kMaxReply) return fail(status::kReplyTooLong);
    return ok(std::move(r));
}

// Inventories (plain and with block data). `record` gives what one tag answers after its
// response flags, or nothing when it stays silent.
template <class Record>
Reply inventory(Reader& r, uint8_t flags, uint8_t afi, Record record) {
    std::vector<std::pair<Tag*, Bytes>> answering;
    for (Tag* t : r.field.all<Tag>()) {
        if (t->state == Tag::State::kQuiet) continue;
        if ((flags & kSelectFlag) && !t->answers_afi(afi)) continue;
        if (auto rec = record(*t)) answering.emplace_back(t, std::move(*rec));
    }
    auto entry = [](const Bytes& rec) {
        Bytes e = {0x00, 0x00, 0x00};
        e.insert(e.end(), rec.begin(), rec.end());
        return e;
    };
    if (flags & kAddressFlag) {  // one slot
        if (answering.empty()) return ok({tag_layer::kNoTag, 0x00});
        if (answering.size() > 1) return ok({tag_layer::kCollision, 0x00});
        return too_long_or(entry(answering.front().second));
    }
    // Sixteen slots: with no mask, the low four UID bits choose a tag's slot.
    Bytes out;
    for (int slot = 0; slot < kSlots; ++slot) {
        const Bytes* one = nullptr;
        int n = 0;
        for (const auto& [t, rec] : answering)
            if ((t->uid[0] & 0x0F) == slot) {
                one = &rec;
                ++n;
            }
        if (n == 0) {
            out.push_back(tag_layer::kNoTag);
        } else if (n > 1) {
            out.push_back(tag_layer::kCollision);
        } else {
            const Bytes e = entry(*one);
            out.insert(out.end(), e.begin(), e.end());
        }
    }
    return too_long_or(std::move(out));
}

Reply iso15693(Reader& r, std::span<const uint8_t> p) {
    if (p.size() < 2) return fail(status::kBadParameter);
    const uint8_t sub = p[0];
    const uint8_t flags = p[1];
    const auto a = p.subspan(2);

    if (sub == 0x00) {  // inventory: AFI, mask length (only 0)
        if (a.size() != 2 || a[1] != 0) return fail(status::kBadParameter);
        return inventory(r, flags, a[0], [](const Tag& t) {
            Bytes rec = {t.dsfid};
            rec.insert(rec.end(), t.uid.begin(), t.uid.end());
            return std::optional<Bytes>(rec);
        });
    }
    if (sub == 0x0C || sub == 0x0D) {  // inventory read: manufacturer, AFI, mask, first, count
        if (a.size() != 5 || a[2] != 0) return fail(status::kBadParameter);
        const int first = a[3], count = a[4];
        const bool option = flags & kOptionFlag;
        if (a[0] != kManufacturer) return ok({tag_layer::kNoTag, 0x00});
        return inventory(r, flags, a[1], [&](const Tag& t) -> std::optional<Bytes> {
            if (!blocks_exist(first, count)) return std::nullopt;  // silent in inventories
            Bytes rec;
            if (option) rec.assign(t.uid.begin(), t.uid.end());
            const Bytes d = block_data(t, first, count, false);
            rec.insert(rec.end(), d.begin(), d.end());
            return rec;
        });
    }

    const auto shape = shape_of(sub, a);
    if (!shape) return fail(status::kBadParameter);
    if (static_cast<int>(a.size()) != shape->length) return fail(status::kBadParameter);
    const auto uid = shape->uid_at < 0 ? std::span<const uint8_t>{} : a.subspan(shape->uid_at, 8);

    if (sub == 0x01) {  // select: the tag with the UID; any other selected tag back to ready
        if (!(flags & kAddressFlag)) return ok({tag_layer::kBadRequest, 0x00});
        std::vector<Answer> answers;
        for (Tag* t : r.field.all<Tag>()) {
            if (is_uid(*t, uid)) {
                t->state = Tag::State::kSelected;
                answers.push_back(done());
            } else if (t->state == Tag::State::kSelected) {
                t->state = Tag::State::kReady;
            }
        }
        return reply(answers, Layout::kFlags);
    }

    // A tag obeys stay quiet only when it is addressed.
    if (sub == 0x03 && !(flags & kAddressFlag)) return ok({0x00, 0x00});
    const auto tags = reached(r, flags, uid);
    if (!tags) return ok({tag_layer::kBadRequest, 0x00});
    std::vector<Answer> answers;
    for (Tag* t : *tags) {
        answers.push_back(run(*t, sub, flags, a));
        if (sub == 0x12 && !answers.back().silent) r.event("EAS alarm: " + t->describe());
    }
    if (sub == 0x03) return ok({0x00, 0x00});  // nothing answers a stay quiet
    return reply(answers, shape->layout);
}

}  // namespace

void install_iso15693(Reader& r) {
    r.on(0x20, iso15693);
}

}  // namespace kq::sim
