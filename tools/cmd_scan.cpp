// kovax scan: every card and tag in the field, family by family, with its identifiers.
#include <cstring>

#include "args.h"
#include "kovax.h"

namespace kq::tool {

namespace {

// A family the reader does not serve answers its first command with a status of its own;
// scan reports no card of that family then. Failures of the link still end the scan.
bool absent(int status) {
    return status > 0;
}

constexpr int kMaxMifareCards = 16;  // a bound on the walk, should a card never halt

List scan_mifare(Context& ctx, ReaderHandle h) {
    List found;
    for (int n = 0; n < kMaxMifareCards; ++n) {
        unsigned short type = 0;
        // Idle cards only (mode 0): the cards already walked through stay halted.
        const int st = rf_request(h, 0, &type);
        if (absent(st)) break;
        ctx.check(st, "rf_request");
        kq_ulong snr = 0;
        ctx.check(rf_anticoll(h, 0, &snr), "rf_anticoll");
        unsigned char sak[4] = {};
        ctx.check(rf_select(h, snr, sak), "rf_select");
        ctx.check(rf_halt(h), "rf_halt");
        const auto* t = reinterpret_cast<const uint8_t*>(&type);
        const auto* s = reinterpret_cast<const uint8_t*>(&snr);
        found.push_back(Record{{"family", "mifare"},
                               {"serial", hex(Bytes(s, s + 4))},
                               {"type", hex(Bytes(t, t + 2))},
                               {"sak", hex(Bytes{sak[0]})}});
    }
    return found;
}

List scan_iso15693(Context& ctx, ReaderHandle h) {
    List found;
    unsigned char out[256] = {};
    const int st = rf_inventory(h, 0x00, 0x00, out);  // sixteen slots, every AFI
    if (absent(st)) return found;
    ctx.check(st, "rf_inventory");
    for (int i = 0; i < out[0] / 9 && i < 16; ++i) {
        const unsigned char* rec = out + 1 + 9 * i;
        found.push_back(Record{{"family", "iso15693"},
                               {"uid", hex(Bytes(rec + 1, rec + 9))},
                               {"dsfid", hex(Bytes{rec[0]})}});
    }
    return found;
}

List scan_icode(Context& ctx, ReaderHandle h) {
    List found;
    unsigned char out[256] = {};
    constexpr unsigned char kSixteenSlots = 3;  // the most slots whose reply fits one frame
    const int st = rf_icode_anticoll(h, 0, kSixteenSlots, out);
    if (absent(st)) return found;
    ctx.check(st, "rf_icode_anticoll");
    for (int slot = 0; slot < 16; ++slot) {
        const unsigned char* snr = out + 8 * slot;
        static const unsigned char kEmpty[8] = {};
        if (std::memcmp(snr, kEmpty, 8) == 0) continue;  // nobody answered in this slot
        found.push_back(
            Record{{"family", "icode"}, {"serial", hex(Bytes(snr, snr + 8))}, {"slot", slot}});
    }
    return found;
}

// The ISO 14443-4 CPU card: its answer to reset and activation (the ATS), then deselected.
List scan_cpu(Context& ctx, ReaderHandle h) {
    List found;
    unsigned char ats[256] = {};
    const int st = rf_pro_rst(h, ats);
    if (absent(st)) return found;
    ctx.check(st, "rf_pro_rst");
    const int n = rf_get_datalen();
    found.push_back(Record{{"family", "iso14443-4"}, {"ats", hex(Bytes(ats, ats + n))}});
    ctx.check(rf_pro_halt(h), "rf_pro_halt");
    return found;
}

// A type B card: the PUPI of its ATQB (bytes 1 to 4); the card is left ready, not halted,
// so that a later command can still reach it.
List scan_type_b(Context& ctx, ReaderHandle h) {
    List found;
    unsigned char atqb[256] = {};
    const int st = rf_requestb(h, 0, 0, 0, atqb);
    if (absent(st)) return found;
    ctx.check(st, "rf_requestb");
    if (rf_get_datalen() >= 5)
        found.push_back(Record{{"family", "type-b"}, {"pupi", hex(Bytes(atqb + 1, atqb + 5))}});
    return found;
}

// An SRIX4K tag: its chip ID and UID; deselected again afterwards.
List scan_srix4k(Context& ctx, ReaderHandle h) {
    List found;
    unsigned char chip = 0;
    const int st = srix4k_poll(h, &chip);
    if (absent(st)) return found;
    ctx.check(st, "srix4k_poll");
    ctx.check(srix4k_select(h, chip), "srix4k_select");
    unsigned char uid[8] = {};
    ctx.check(srix4k_getuid(h, uid), "srix4k_getuid");
    ctx.check(srix4k_completion(h), "srix4k_completion");
    found.push_back(Record{
        {"family", "srix4k"}, {"uid", hex(Bytes(uid, uid + 8))}, {"chip", hex(Bytes{chip})}});
    return found;
}

// An AT080 tag: the four bytes of its answer to a request.
List scan_at080(Context& ctx, ReaderHandle h) {
    List found;
    unsigned char uid[4] = {};
    const int st = at080_request(h, uid);
    if (absent(st)) return found;
    ctx.check(st, "at080_request");
    found.push_back(Record{{"family", "at080"}, {"uid", hex(Bytes(uid, uid + 4))}});
    return found;
}

int run_scan(Context& ctx) {
    const Args a(ctx.args(), {});
    a.expect(0, 0, "scan");
    const ReaderHandle h = ctx.reader();
    List all;
    for (auto family :
         {scan_mifare, scan_iso15693, scan_icode, scan_cpu, scan_type_b, scan_srix4k, scan_at080})
        for (Value& v : family(ctx, h)) all.push_back(std::move(v));
    if (ctx.options().json) {
        ctx.emit(Record{{"cards", all}});
        return kExitOk;
    }
    if (all.empty()) std::printf("no card or tag in the field\n");
    for (const Value& v : all) {
        std::string line;
        for (const auto& [name, value] : std::get<Record>(v.v)) {
            if (!line.empty()) line += "  ";
            if (name == "family") {
                line += std::get<std::string>(value.v);
                line.resize(10, ' ');
                continue;
            }
            line += name + " ";
            if (const auto* b = std::get_if<Value::Hex>(&value.v))
                line += to_hex(b->bytes);
            else if (const auto* n = std::get_if<long long>(&value.v))
                line += std::to_string(*n);
        }
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

constexpr Command kCommands[] = {
    {"scan", "scan", "list every card and tag in the field",
     "Lists the cards and tags in the reader's field, one per line: MIFARE Classic cards\n"
     "(serial number, card type and SAK, each card halted once listed), ISO 15693 tags\n"
     "(UID as the tag sends it, least significant byte first, and DSFID) and I-CODE labels\n"
     "(serial number and time slot of a sixteen-slot anticollision), the ISO 14443-4 CPU\n"
     "card (its ATS), a type B card (its PUPI), an SRIX4K tag (UID and chip ID) and an\n"
     "AT080 tag (the answer to its request). AT88RF020 tags have no identifying command.\n"
     "A family the reader does not serve shows no cards.\n",
     run_scan},
};

}  // namespace

std::span<const Command> scan_commands() {
    return kCommands;
}

}  // namespace kq::tool
