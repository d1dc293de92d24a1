// The simulated reader's MIFARE Classic commands: request, anticollision, select and halt
// over the cards in the field, the key store, authentication, block and value commands.
#include "mifare_reader.h"

#include <algorithm>

#include "families.h"
#include "firmware/key_rows.h"
#include "reader.h"

namespace kq::sim {

namespace st = mifare_status;

namespace {

using S = TypeACard::State;

// The type A cards that answer the selection commands now, in the field's order.
std::vector<TypeACard*> cards(Reader& r) {
    auto all = r.field.all<TypeACard>();
    std::erase_if(all, [](const TypeACard* c) { return !c->takes_selection(); });
    return all;
}

template <class T = MifareClassic>
T* selected(Reader& r) {
    for (auto* c : r.field.all<T>())
        if (c->takes_selection() && c->state == S::active) return c;
    return nullptr;
}

uint32_t u32_at(std::span<const uint8_t> p, std::size_t at) {
    return static_cast<uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16) |
           static_cast<uint32_t>(p[at + 3]) << 24;
}

Reply status_only(uint8_t s) {
    return s == st::kOk ? ok() : fail(s);
}

// A sector number s in a command names the blocks 4s to 4s + 3: the sector meant is the
// physical one holding block 4s. Below 32 that is s itself; the sixteen-block sectors 32 to
// 39 of a 4K card are named by four numbers each (32-35 for sector 32, ..., 60-63 for 39).
// Numbers from 64 on name no block; they are given as the first sector past a 4K card.
int physical_sector(uint8_t s) {
    const int block = 4 * s;
    if (block < 128) return s;
    if (block < 256) return 32 + (block - 128) / 16;
    return MifareKeyStore::kSectors;
}

// Request. Bit 0 of the mode wakes halted cards too (a wake-up); clear, idle cards only.
// Bit 7 makes the reader switch its field off and on first, so every card starts idle.
// A card that was selected drops back to idle on a new request and answers it.
Reply request(Reader& r, std::span<const uint8_t> p) {
    if (p.size() != 1) return fail(status::kBadParameter);
    TypeACard* first = nullptr;
    for (auto* c : cards(r)) {
        if (p[0] & 0x80 || c->state == S::active) c->state = S::idle;
        c->restart();
        if (c->state == S::idle || (c->state == S::halted && (p[0] & 0x01))) c->state = S::ready;
        if (c->state == S::ready && !first) first = c;
    }
    if (!first) return fail(st::kNoCard);
    const auto type = first->card_type();
    return ok({type[0], type[1]});
}

// Anticollision resolves one card at a time: the first ready card in the field.
Reply anticollision(Reader& r, std::span<const uint8_t> p) {
    if (p.size() != 5) return fail(status::kBadParameter);
    for (auto* c : cards(r))
        if (c->state == S::ready) {
            const auto s = c->serial();
            return ok({s.begin(), s.end()});
        }
    return fail(st::kNoCard);
}

// Select: the ready card with the serial number becomes active; the other ready cards
// drop out of the round and go back to idle.
Reply select(Reader& r, std::span<const uint8_t> p) {
    if (p.size() != 4) return fail(status::kBadParameter);
    // A level before the last of a longer serial number (88 and three of its bytes): the
    // card stays ready for its next level and answers the SAK "serial number not complete".
    for (auto* c : cards(r)) {
        if (c->state != S::ready) continue;
        for (int level = 1; level < c->cascade_levels(); ++level) {
            const auto part = c->cascade_level(level);
            if (std::equal(part.begin(), part.end(), p.begin()))
                return ok({TypeACard::kSakIncomplete});
        }
    }
    TypeACard* chosen = nullptr;
    for (auto* c : cards(r)) {
        const auto s = c->serial();
        if (!chosen && c->state == S::ready && std::equal(s.begin(), s.end(), p.begin()))
            chosen = c;
        else if (c->state == S::ready || c->state == S::active)
            c->state = S::idle;
    }
    if (!chosen) return fail(st::kNoCard);
    chosen->state = S::active;
    chosen->restart();
    return ok({chosen->sak()});
}

// Anticollision at cascade level 1, 2 or 3 (also as the ISO codes 0x93, 0x95, 0x97): what
// the first ready card answers at that level; nothing past its last level.
Reply anticollision_level(Reader& r, std::span<const uint8_t> p) {
    static constexpr uint8_t kIsoCodes[] = {0x93, 0x95, 0x97};
    int level = 0;
    for (int l = 1; l <= 3; ++l)
        if (p[0] == l || p[0] == kIsoCodes[l - 1]) level = l;
    if (level == 0) return fail(status::kBadParameter);
    for (auto* c : cards(r)) {
        if (c->state != S::ready) continue;
        if (level > c->cascade_levels()) return fail(st::kNoCard);
        const auto part = c->cascade_level(level);
        return ok(Bytes(part.begin(), part.end()));
    }
    return fail(st::kNoCard);
}

// Key load: mode, sector, the sector's row of one of the firmware tables, 00 00, key, 00 00.
Reply load_key(Reader& r, std::span<const uint8_t> p) {
    if (p.size() != 18 || p[8] || p[9] || p[16] || p[17]) return fail(status::kBadParameter);
    const uint8_t mode = p[0], sector = p[1];
    const int stored = physical_sector(sector);
    if (mode >= MifareKeyStore::kModes || stored >= MifareKeyStore::kSectors)
        return fail(status::kBadParameter);
    const auto row = p.subspan(2, 6);
    // Sectors past the tables' rows go with the row of zeros.
    const std::size_t index = std::min<std::size_t>(sector, firmware::kKeyRowCount - 1);
    bool known = false;
    for (const auto* table : firmware::kKeyRowTables)
        known = known || std::equal(row.begin(), row.end(), (*table)[index].begin());
    if (!known) return fail(st::kKeyRowRefused);
    Key key;
    std::copy_n(p.begin() + 10, 6, key.begin());
    r.part<MifareKeyStore>().keys[mode][stored] = key;
    return ok();
}

// Authentication with the stored key of (mode, key sector number) for a physical sector of
// the card.
Reply authenticate_stored(Reader& r, uint8_t mode, uint8_t key_number, int card_sector) {
    if (mode >= MifareKeyStore::kModes) return fail(status::kBadParameter);
    MifareClassic* card = selected(r);
    if (!card) return fail(st::kNoCard);
    const int key_sector = physical_sector(key_number);
    if (key_sector >= MifareKeyStore::kSectors) return fail(st::kNoKey);
    const auto& key = r.part<MifareKeyStore>().keys[mode][key_sector];
    if (!key) {
        card->forget_authentication();
        return fail(st::kNoKey);
    }
    return status_only(card->authenticate(card_sector, key_type_of_mode(mode), *key));
}

Reply on_selected(Reader& r, std::span<const uint8_t> p, std::size_t size,
                  uint8_t (*op)(MifareClassic&, std::span<const uint8_t>)) {
    if (p.size() != size) return fail(status::kBadParameter);
    MifareClassic* card = selected(r);
    if (!card) return fail(st::kNoCard);
    return status_only(op(*card, p));
}

}  // namespace

void install_mifare(Reader& r) {
    r.on(0x41, request);
    r.on(0x2F, request);
    r.on(0x42, anticollision);
    r.on(0x43, select);
    r.on(0x45, [](Reader& rd, std::span<const uint8_t> p) {
        if (!p.empty()) return fail(status::kBadParameter);
        TypeACard* card = selected<TypeACard>(rd);
        if (!card) return fail(st::kNoCard);
        card->state = S::halted;
        card->restart();
        return ok();
    });
    // 0x58 and 0x59 also carry other families' commands, told apart by their payload
    // sizes; those keep whatever handler was installed before.
    r.on(0x58, [before = r.handler(0x58)](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return before ? before(rd, p) : fail(status::kUnknownCommand);
        return anticollision_level(rd, p);
    });
    r.on(0x59, [before = r.handler(0x59)](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 4) return before ? before(rd, p) : fail(status::kUnknownCommand);
        return select(rd, p);
    });

    r.on(0x4C, load_key);
    // Authentication: mode, sector; the key stored under the same mode and sector.
    r.on(0x44, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 2) return fail(status::kBadParameter);
        return authenticate_stored(rd, p[0], p[1], physical_sector(p[1]));
    });
    // Authentication with the key in the command: mode, sector, key.
    r.on(0x5F, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 8 || p[0] >= MifareKeyStore::kModes) return fail(status::kBadParameter);
        MifareClassic* card = selected(rd);
        if (!card) return fail(st::kNoCard);
        Key key;
        std::copy_n(p.begin() + 2, 6, key.begin());
        return status_only(card->authenticate(physical_sector(p[1]), key_type_of_mode(p[0]), key));
    });
    // Authentication 2: mode, the key store's sector, and the card's block whose sector
    // is authenticated (a key stored for one sector can open another).
    r.on(0x56, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 3) return fail(status::kBadParameter);
        MifareClassic* card = selected(rd);
        if (!card) return fail(st::kNoCard);
        return authenticate_stored(rd, p[0], p[1], card->sector_of(p[2]));
    });

    r.on(0x46, [](Reader& rd, std::span<const uint8_t> p) {
        if (p.size() != 1) return fail(status::kBadParameter);
        MifareClassic* card = selected(rd);
        if (!card) return fail(st::kNoCard);
        std::array<uint8_t, 16> out{};
        const uint8_t s = card->read(p[0], out);
        if (s != st::kOk) return fail(s);
        return ok(Bytes(out.begin(), out.end()));
    });
    r.on(0x47, [](Reader& rd, std::span<const uint8_t> p) {
        return on_selected(rd, p, 17, [](MifareClassic& c, std::span<const uint8_t> q) {
            return c.write(q[0], q.subspan<1, 16>());
        });
    });
    r.on(0x48, [](Reader& rd, std::span<const uint8_t> p) {
        return on_selected(rd, p, 5, [](MifareClassic& c, std::span<const uint8_t> q) {
            return c.increment(q[0], u32_at(q, 1));
        });
    });
    r.on(0x49, [](Reader& rd, std::span<const uint8_t> p) {
        return on_selected(rd, p, 5, [](MifareClassic& c, std::span<const uint8_t> q) {
            return c.decrement(q[0], u32_at(q, 1));
        });
    });
    r.on(0x4A, [](Reader& rd, std::span<const uint8_t> p) {
        return on_selected(
            rd, p, 1, [](MifareClassic& c, std::span<const uint8_t> q) { return c.restore(q[0]); });
    });
    r.on(0x4B, [](Reader& rd, std::span<const uint8_t> p) {
        return on_selected(rd, p, 1, [](MifareClassic& c, std::span<const uint8_t> q) {
            return c.transfer(q[0]);
        });
    });
    r.on(0x57, [](Reader& rd, std::span<const uint8_t> p) {
        return on_selected(rd, p, 5, [](MifareClassic& c, std::span<const uint8_t> q) {
            const uint8_t s = c.decrement(q[0], u32_at(q, 1));
            return s != st::kOk ? s : c.transfer(q[0]);
        });
    });
}

}  // namespace kq::sim
