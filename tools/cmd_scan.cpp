// kovax scan: every card and tag in the field, family by family, with its identifiers.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "args.h"
#include "kovax.h"
#include "mifare_serial.h"
#include "output.h"
#include "stop_wait.h"

namespace kq::tool {

namespace {

// A family the reader does not serve answers its first command with a status of its own;
// scan reports no card of that family then. Failures of the link still end the scan.
bool absent(int status) {
    return status > 0;
}

constexpr int kMaxMifareCards = 16;  // a bound on the walk, should a card never halt

// Set while scan --wait polls: the first request of each walk wakes halted cards too, so
// that the cards of the last poll are seen again.
bool g_polling = false;

// The whole serial numbers of the cards of the type A walk whose SAK says ISO 14443-4 and
// no MIFARE Classic: listed with the CPU card of the same last four bytes, not as MIFARE.
std::vector<Bytes> g_cpu_serials;

bool iso14443_4_only(uint8_t sak) {
    return (sak & 0x20) && !(sak & 0x08);
}

List scan_mifare(Context& ctx, ReaderHandle h) {
    List found;
    g_cpu_serials.clear();
    for (int n = 0; n < kMaxMifareCards; ++n) {
        unsigned short type = 0;
        // Then idle cards only (mode 0): the cards already walked through stay halted.
        const int st = rf_request(h, g_polling && n == 0 ? 1 : 0, &type);
        if (absent(st)) break;
        ctx.check(st, "rf_request");
        kq_ulong snr = 0;
        ctx.check(rf_anticoll(h, 0, &snr), "rf_anticoll");
        const auto* t = reinterpret_cast<const uint8_t*>(&type);
        const Bytes serial = whole_serial(h, Bytes(t, t + 2), snr);
        unsigned char sak[4] = {};
        ctx.check(rf_select(h, snr, sak), "rf_select");
        ctx.check(rf_halt(h), "rf_halt");
        if (iso14443_4_only(sak[0])) {
            g_cpu_serials.push_back(serial);
            continue;
        }
        found.push_back(Record{{"family", "mifare"},
                               {"serial", hex(serial)},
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
        const Bytes sent(rec + 1, rec + 9);
        found.push_back(Record{{"family", "iso15693"},
                               {"uid", hex(sent)},
                               {"uid_msb_first", hex(Bytes(sent.rbegin(), sent.rend()))},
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

// The ISO 14443-4 CPU card: its UID (the type A walk's whole serial number that ends in
// the four bytes SeekCard gives, else those four), its answer to reset and activation (the
// ATS), then deselected.
List scan_cpu(Context& ctx, ReaderHandle h) {
    List found;
    unsigned char seek[4] = {};
    const int seek_st = SeekCard(h, seek);
    if (!absent(seek_st)) ctx.check(seek_st, "SeekCard");
    unsigned char ats[256] = {};
    const int st = rf_pro_rst(h, ats);
    if (absent(st)) return found;
    ctx.check(st, "rf_pro_rst");
    const int n = rf_get_datalen();
    Record card;
    card.emplace_back("family", "iso14443-4");
    if (seek_st == 0) {
        const auto ends_in_seek = [&seek](const Bytes& whole) {
            return std::equal(seek, seek + 4, whole.end() - 4);
        };
        const auto whole = std::find_if(g_cpu_serials.begin(), g_cpu_serials.end(), ends_in_seek);
        card.emplace_back("uid",
                          hex(whole != g_cpu_serials.end() ? *whole : Bytes(seek, seek + 4)));
    }
    card.emplace_back("ats", hex(Bytes(ats, ats + n)));
    found.push_back(std::move(card));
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
    // Completion deactivates the tag until it leaves the field: a poll that must see the tag
    // again next time leaves it selected.
    if (!g_polling) ctx.check(srix4k_completion(h), "srix4k_completion");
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

List scan_field(Context& ctx, ReaderHandle h) {
    List all;
    for (auto family :
         {scan_mifare, scan_iso15693, scan_icode, scan_cpu, scan_type_b, scan_srix4k, scan_at080})
        for (Value& v : family(ctx, h)) all.push_back(std::move(v));
    return all;
}

// One card a line for people. A field NAME_msb_first is shown as NAME in place of NAME (the
// order in which people and the other tools print such numbers).
std::string card_line(const Value& v) {
    std::string line;
    const Record& record = std::get<Record>(v.v);
    for (const auto& [name, value] : record) {
        const auto field = [&record](const std::string& n) {
            return std::any_of(record.begin(), record.end(),
                               [&n](const auto& f) { return f.first == n; });
        };
        if (field(name + "_msb_first")) continue;
        if (!line.empty()) line += "  ";
        const std::string shown =
            name.size() > 10 && name.ends_with("_msb_first") ? name.substr(0, name.size() - 10)
                                                             : name;
        if (name == "family") {
            line += std::get<std::string>(value.v);
            line.resize(10, ' ');
            continue;
        }
        line += shown + " ";
        if (const auto* b = std::get_if<Value::Hex>(&value.v))
            line += to_hex(b->bytes);
        else if (const auto* n = std::get_if<long long>(&value.v))
            line += std::to_string(*n);
    }
    return line;
}

// What tells one card from another across polls: its family and identifiers.
std::string identity(const Value& v) {
    return render_json(std::get<Record>(v.v));
}

// "2026-12-24T05:10:03.123Z" (JSON) or "05:10:03.123" (local time, for people).
std::string time_stamp(bool iso) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    if (iso)
        gmtime_r(&now.tv_sec, &parts);
    else
        localtime_r(&now.tv_sec, &parts);
    char buf[40];
    strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &parts);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld%s", buf, now.tv_nsec / 1000000, iso ? "Z" : "");
    return out;
}

constexpr long kPollIntervalMs = 200;
constexpr long kReopenIntervalMs = 500;  // how often a reader that went away is looked for

// scan --wait: polls the field and prints each arrival and departure until the user stops it
// (SIGINT, SIGTERM, Ctrl-C: exit 0), or until --timeout has passed (exit 0 when any card was
// seen, else 1). A stop is taken only between polls, so it never breaks an exchange with the
// reader in the middle.
int scan_wait(Context& ctx, double timeout_s) {
    hold_stop_requests();
    note_streaming_output();
    g_polling = true;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const bool json = ctx.options().json;
    std::vector<std::pair<std::string, Value>> present;
    bool seen = false;
    bool reader_gone = false;  // the reader went away: waiting for it to come back
    const auto say = [&](const char* event, const std::string& text) {
        if (json)
            ctx.emit_text(render_json(Record{{"time", time_stamp(true)}, {"event", event},
                                             {"reason", text}}));
        else
            ctx.emit_text(time_stamp(false) + "  " + text + "\n");
    };
    for (;;) {
        List now;
        try {
            const ReaderHandle h = ctx.reader();
            if (reader_gone) say("reader_back", "the reader is back");
            reader_gone = false;
            now = scan_field(ctx, h);
        } catch (const Failure& f) {
            // An unplugged reader (its link failed, or it cannot be opened again) is waited
            // for, as pcsc_scan waits; anything else ends the scan.
            if (f.exit_code != kExitLink && f.exit_code != kExitNoReader) throw;
            if (!reader_gone) {
                say("reader_gone", std::string("the reader is gone (") + f.what() +
                                       "); waiting for it to come back");
                present.clear();  // the cards are listed again once the reader is back
            }
            reader_gone = true;
            ctx.drop_reader();
        }
        std::vector<std::pair<std::string, Value>> next;
        for (const Value& v : now) next.emplace_back(identity(v), v);
        auto report = [&](const char* event, const Value& card) {
            if (json)
                ctx.emit_text(render_json(
                    Record{{"time", time_stamp(true)}, {"event", event}, {"card", card}}));
            else
                ctx.emit_text(time_stamp(false) + "  " + event + (event[1] == 'n' ? "   " : "  ") +
                              card_line(card) + "\n");
        };
        auto listed = [](const std::vector<std::pair<std::string, Value>>& in,
                         const std::string& id) {
            return std::any_of(in.begin(), in.end(), [&](const auto& n) { return n.first == id; });
        };
        for (const auto& gone : present)
            if (!listed(next, gone.first)) report("out", gone.second);
        for (const auto& came : next)
            if (!listed(present, came.first)) report("in", came.second);
        seen = seen || !next.empty();
        if (!reader_gone) present = std::move(next);

        long wait_ms = reader_gone ? kReopenIntervalMs : kPollIntervalMs;
        if (timeout_s > 0) {
            timespec t{};
            clock_gettime(CLOCK_MONOTONIC, &t);
            const double left = timeout_s - ((t.tv_sec - start.tv_sec) +
                                             (t.tv_nsec - start.tv_nsec) / 1e9);
            if (left <= 0) {
                if (!seen)
                    throw Failure(kExitRefused, "no card or tag came into the field in " +
                                                    std::to_string(static_cast<long>(timeout_s)) +
                                                    " s");
                return kExitOk;
            }
            wait_ms = std::min<long>(wait_ms, static_cast<long>(left * 1000) + 1);
        }
        if (stop_requested_within(wait_ms)) return kExitOk;
    }
}

int run_scan(Context& ctx) {
    const Args a(ctx.args(), {"--timeout"}, {"--wait"});
    a.expect(0, 0, "scan");
    if (a.has("--timeout") && !a.has("--wait"))
        throw usage_error("scan: --timeout goes with --wait");
    const double timeout =
        a.has("--timeout") ? static_cast<double>(parse_number(a.value("--timeout"), 86400,
                                                              "--timeout seconds"))
                           : 0;
    if (a.has("--timeout") && timeout == 0) throw usage_error("scan: --timeout needs 1 or more");
    if (a.has("--wait")) return scan_wait(ctx, timeout);
    const ReaderHandle h = ctx.reader();
    const List all = scan_field(ctx, h);
    if (ctx.options().json) {
        ctx.emit(Record{{"cards", all}});
        return kExitOk;
    }
    std::string text = all.empty() ? "no card or tag in the field\n" : "";
    for (const Value& v : all) text += card_line(v) + "\n";
    ctx.emit_text(text);
    return kExitOk;
}

constexpr Command kCommands[] = {
    {"scan", "scan [--wait [--timeout S]]", "list every card and tag in the field",
     "Lists the cards and tags in the reader's field, one per line: MIFARE Classic cards\n"
     "(the whole serial number, 4 or 7 bytes, card type and SAK, each card halted once\n"
     "listed), ISO 15693 tags (UID most significant byte first, E0 first, as other tools\n"
     "print it; with --json \"uid\" as the tag sends it, least significant byte first, and\n"
     "\"uid_msb_first\"; and DSFID) and I-CODE labels\n"
     "(serial number and time slot of a sixteen-slot anticollision), the ISO 14443-4 CPU\n"
     "card (its whole UID, 4, 7 or 10 bytes, and its ATS; a type A card whose SAK says\n"
     "ISO 14443-4 without MIFARE Classic is listed there, not as MIFARE), a type B card\n"
     "(its PUPI), an SRIX4K tag (UID and chip ID) and an AT080 tag (the answer to its\n"
     "request). AT88RF020 tags have no identifying command.\n"
     "A family the reader does not serve shows no cards; a family whose replies are lost\n"
     "or damaged ends the scan with the link failure (exit 4).\n"
     "\n"
     "  --wait       keeps polling the field (five times a second) and prints each card or\n"
     "               tag as it comes in and goes out, with a time stamp, until Ctrl-C\n"
     "               (exit 0); with --json one object a line:\n"
     "               {\"time\": ISO 8601 UTC, \"event\": \"in\" or \"out\", \"card\": {...}}\n"
     "               A reader that goes away (unplugged) is said so (event reader_gone, with\n"
     "               the reason) and waited for; when it is back (reader_back) the scan goes\n"
     "               on and lists the cards in the field again\n"
     "  --timeout S  with --wait: stops after S seconds; exit 0 when a card or tag was\n"
     "               seen, else 1\n",
     run_scan},
};

}  // namespace

std::span<const Command> scan_commands() {
    return kCommands;
}

}  // namespace kq::tool
