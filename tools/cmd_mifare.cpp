// kovax mf: MIFARE Classic cards. Blocks and values, sector trailers, and whole-card dumps
// and restores, with keys from the command line or a key file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "args.h"
#include "kovax.h"
#include "mifare_card.h"
#include "mifare_dump.h"  // from dumps/
#include "mifare_keys.h"
#include "mifare_serial.h"
#include "sim_host.h"
#include "status_table.h"

namespace kq::tool {

using namespace kq::dumps;

namespace {

constexpr unsigned char kModeKeyA = 0;  // key A of key set 0
constexpr unsigned char kModeKeyB = 4;  // key B of key set 0
constexpr unsigned char kWakeUp = 1;    // request mode: halted cards answer too

// The keys to try, in order: each --key, then the lines of each --keys file; the transport
// key when none is given.
std::vector<Key> keys_of(const Args& a) {
    std::vector<Key> keys;
    for (const std::string& k : a.values("--key")) keys.push_back(parse_key(k, "--key"));
    for (const std::string& path : a.values("--keys")) {
        std::string why;
        const auto file = read_file(path, &why);
        if (!file) throw Failure(kExitUsage, "cannot read key file " + path + ": " + why);
        for (const Key& k : parse_key_file(std::string(file->begin(), file->end()), path))
            keys.push_back(k);
    }
    if (keys.empty()) keys.push_back(kTransportKey);
    return keys;
}

struct SelectedCard {
    kq_ulong snr = 0;
    Bytes serial;  // whole: 4, 7 or 10 bytes
    Bytes type;
    uint8_t sak = 0;
    std::size_t blocks() const { return sak == 0x18 ? 256 : 64; }  // SAK 0x18: a 4K card
};

// Wakes the first card in the field and selects it.
SelectedCard select_card(Context& ctx, ReaderHandle h) {
    SelectedCard c;
    unsigned short type = 0;
    const int st = rf_request(h, kWakeUp, &type);
    if (st == 1) throw Failure(kExitRefused, "no MIFARE card in the field (rf_request: 0x01)");
    ctx.check(st, "rf_request");
    ctx.check(rf_anticoll(h, 0, &c.snr), "rf_anticoll");
    const auto* t = reinterpret_cast<const uint8_t*>(&type);
    c.type = Bytes(t, t + 2);
    c.serial = whole_serial(h, c.type, c.snr);
    unsigned char sak[4] = {};
    ctx.check(rf_select(h, c.snr, sak), "rf_select");
    c.sak = sak[0];
    return c;
}

// Authenticates `sector` with the first of `keys` the card takes. A refused key leaves the
// card idle, so the card is selected again before each try. Returns the status of the last
// try when none is taken (with `tried` keys tried).
int authenticate(Context& ctx, ReaderHandle h, int sector, const std::vector<Key>& keys, bool key_b,
                 Key* used) {
    int st = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) select_card(ctx, h);
        // kovax counts physical sectors (0 to 39), the library groups of four blocks.
        st = rf_authentication_key(h, key_b ? kModeKeyB : kModeKeyA,
                                   static_cast<unsigned char>(library_sector(sector)),
                                   keys[i].data());
        if (st < 0) ctx.check(st, "rf_authentication_key");  // the link failed: no use going on
        if (st == 0) {
            if (used) *used = keys[i];
            return 0;
        }
    }
    return st;
}

void authenticate_or_fail(Context& ctx, ReaderHandle h, int sector, const std::vector<Key>& keys,
                          bool key_b) {
    const int st = authenticate(ctx, h, sector, keys, key_b, nullptr);
    if (st != 0)
        throw Failure(exit_code_for(st), "sector " + std::to_string(sector) + ": no key of the " +
                                             std::to_string(keys.size()) + " given opened it (" +
                                             describe_status(st) + ")");
}

// A progress bar on standard error while a long run goes on, when that is a terminal.
class Progress {
  public:
    Progress(const char* what, int total) : what_(what), total_(total), on_(isatty(2)) {}
    ~Progress() { clear(); }
    // Takes the bar off the terminal's line.
    void clear() {
        if (on_ && shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
        shown_ = false;
    }
    void step(int done) {
        if (!on_) return;
        constexpr int kWidth = 30;
        const int filled = total_ ? done * kWidth / total_ : kWidth;
        std::fprintf(stderr, "\r%s [%.*s%*s] %d/%d sectors", what_, filled,
                     "##############################", kWidth - filled, "", done, total_);
        std::fflush(stderr);
        shown_ = true;
    }

  private:
    const char* what_;
    int total_;
    bool on_;
    bool shown_ = false;
};

void check_block(unsigned long block, std::size_t blocks) {
    if (block >= blocks)
        throw usage_error("block " + std::to_string(block) + " is beyond the card's " +
                          std::to_string(blocks) + " blocks");
}

int mf_read(Context& ctx, const Args& a) {
    a.expect(2, 3, "mf");
    const auto first = parse_number(a.positional()[1], 255, "block");
    const auto count =
        a.positional().size() > 2 ? parse_number(a.positional()[2], 256, "count") : 1;
    const auto keys = keys_of(a);
    const bool key_b = a.has("-b") || a.has("--key-b");
    const ReaderHandle h = ctx.reader();
    const SelectedCard card = select_card(ctx, h);
    if (count < 1 || first + count > card.blocks())
        throw usage_error("mf read: blocks " + std::to_string(first) + " to " +
                          std::to_string(first + count - 1) + " are not all on the card");
    List blocks;
    int sector = -1;
    for (unsigned long b = first; b < first + count; ++b) {
        if (sector_of(static_cast<int>(b)) != sector) {
            sector = sector_of(static_cast<int>(b));
            authenticate_or_fail(ctx, h, sector, keys, key_b);
        }
        unsigned char data[16];
        ctx.check(rf_read(h, static_cast<unsigned char>(b), data), "rf_read");
        blocks.push_back(
            Record{{"block", static_cast<long long>(b)}, {"data", hex(Bytes(data, data + 16))}});
    }
    if (ctx.options().json) {
        ctx.emit(Record{{"serial", hex(card.serial)}, {"blocks", blocks}});
    } else {
        for (const Value& v : blocks) {
            const Record& r = std::get<Record>(v.v);
            std::printf("%3lld: %s\n", std::get<long long>(r[0].second.v),
                        to_hex(std::get<Value::Hex>(r[1].second.v).bytes).c_str());
        }
    }
    return kExitOk;
}

int mf_write(Context& ctx, const Args& a) {
    a.expect(3, 3, "mf");
    const auto block = parse_number(a.positional()[1], 255, "block");
    const Bytes data = parse_hex(a.positional()[2], "data");
    if (data.size() != 16) throw usage_error("mf write: a block is 16 bytes (32 hex digits)");
    // Raw bytes in a trailer can lock a sector for good: trailers go through mf trailer.
    if (is_trailer(static_cast<int>(block)))
        throw usage_error("mf write: block " + std::to_string(block) +
                          " is a sector trailer; write it with mf trailer");
    const auto keys = keys_of(a);
    const ReaderHandle h = ctx.reader();
    const SelectedCard card = select_card(ctx, h);
    check_block(block, card.blocks());
    authenticate_or_fail(ctx, h, sector_of(static_cast<int>(block)), keys,
                         a.has("-b") || a.has("--key-b"));
    ctx.check(rf_write(h, static_cast<unsigned char>(block), data.data()), "rf_write");
    return kExitOk;
}

int mf_value(Context& ctx, const Args& a) {
    a.expect(3, 4, "mf");
    const auto block = parse_number(a.positional()[1], 255, "block");
    const std::string op = a.positional()[2];
    const bool takes_amount = op == "init" || op == "inc" || op == "dec";
    if (!takes_amount && op != "get") throw usage_error("mf value: get, init, inc or dec: " + op);
    if (takes_amount != (a.positional().size() == 4))
        throw usage_error("mf value: " + op + (takes_amount ? " needs" : " takes no") + " amount");
    const kq_ulong amount =
        takes_amount
            ? static_cast<kq_ulong>(parse_number(a.positional()[3], 0xFFFFFFFEul, "amount"))
            : 0;
    if (is_trailer(static_cast<int>(block)) || block == 0)
        throw usage_error("mf value: block " + std::to_string(block) + " cannot hold a value");
    const auto keys = keys_of(a);
    const ReaderHandle h = ctx.reader();
    const SelectedCard card = select_card(ctx, h);
    check_block(block, card.blocks());
    authenticate_or_fail(ctx, h, sector_of(static_cast<int>(block)), keys,
                         a.has("-b") || a.has("--key-b"));
    const auto adr = static_cast<unsigned char>(block);
    if (op == "init") ctx.check(rf_initval(h, adr, amount), "rf_initval");
    if (op == "inc") ctx.check(rf_increment(h, adr, amount), "rf_increment");
    if (op == "dec") ctx.check(rf_decrement(h, adr, amount), "rf_decrement");
    kq_ulong value = 0;
    ctx.check(rf_readval(h, adr, &value), "rf_readval");
    ctx.emit(
        Record{{"block", static_cast<long long>(block)}, {"value", static_cast<long long>(value)}});
    return kExitOk;
}

// "0,0,0,1" (the transport conditions): C1 C2 C3 of blocks 0, 1, 2 and the trailer.
std::array<unsigned char, 4> parse_access(const std::string& text) {
    std::array<unsigned char, 4> c{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const auto comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? comma : comma - at);
        c[static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(parse_number(part, 7, "access condition"));
        if ((comma == std::string::npos) != (i == 3))
            throw usage_error("--access: four conditions 0 to 7, as 0,0,0,1: " + text);
        at = comma + 1;
    }
    return c;
}

int mf_trailer(Context& ctx, const Args& a) {
    a.expect(2, 2, "mf");
    const auto sector = parse_number(a.positional()[1], 39, "sector");
    // Both new keys are asked for: a key nobody noted down locks the sector for good.
    if (!a.has("--new-key-a") || !a.has("--new-key-b"))
        throw usage_error("mf trailer: give --new-key-a HEX and --new-key-b HEX");
    const Key key_a = parse_key(a.value("--new-key-a"), "--new-key-a");
    const Key key_b = parse_key(a.value("--new-key-b"), "--new-key-b");
    const auto access = parse_access(a.value("--access", "0,0,0,1"));
    const auto user = parse_number(a.value("--user-byte", "0x69"), 255, "user byte");
    const auto keys = keys_of(a);
    const ReaderHandle h = ctx.reader();
    const SelectedCard card = select_card(ctx, h);
    if (static_cast<std::size_t>(first_block(static_cast<int>(sector))) >= card.blocks())
        throw usage_error("sector " + std::to_string(sector) + " is beyond the card");
    authenticate_or_fail(ctx, h, static_cast<int>(sector), keys, a.has("-b") || a.has("--key-b"));
    ctx.check(rf_changeb3(h, static_cast<unsigned char>(library_trailer_sector(static_cast<int>(sector))),
                          key_a.data(), access[0], access[1],
                          access[2], access[3], static_cast<unsigned char>(user), key_b.data()),
              "rf_changeb3");
    return kExitOk;
}

// Writes a dump file whole (mode 0600, renamed over the target) or fails with exit 2.
void write_dump_file(const std::string& path, const Bytes& bytes) {
    std::string why;
    if (!write_file_replacing(path, bytes, &why))
        throw Failure(kExitUsage, "cannot write " + path + ": " + why);
}

// The format of FILE: --format when given, else the file's name. A --format that the name
// contradicts is refused, so that what is written under a name reads back under it.
DumpFormat file_format(const Args& a, const std::string& path) {
    const auto named = format_named_by(path);
    if (!a.has("--format")) return dump_format_for(path);
    const auto f = dump_format_named(a.value("--format"));
    if (!f) throw usage_error("--format: kovax, raw, eml or proxmark3: " + a.value("--format"));
    const bool json = *f == DumpFormat::kKovaxJson || *f == DumpFormat::kProxmarkJson;
    if (named && *named != *f && !(json && *named == DumpFormat::kKovaxJson))
        throw usage_error("--format " + a.value("--format") + " contradicts the name " + path +
                          " (a " + dump_format_name(*named) + " dump)");
    return *f;
}

// Reads one sector for the dump: opened with the first given key of key A (key B with -b),
// then the keys of the other type are tried too, so that the dump's trailer holds every key
// that opened the sector. Returns false when no key opened it.
bool dump_sector(Context& ctx, ReaderHandle h, int s, const std::vector<Key>& keys, bool key_b,
                 bool select_first, MifareDump& dump) {
    std::optional<Key> found[2];  // key A, key B
    bool read = false;
    for (const bool use_b : {key_b, !key_b}) {
        if (select_first) select_card(ctx, h);  // a fresh start for every authentication
        select_first = true;
        Key used{};
        if (authenticate(ctx, h, s, keys, use_b, &used) != 0) continue;
        found[use_b] = used;
        if (read) continue;
        // A key may open the sector and still be refused every block (key B where the
        // conditions make it readable data): then the other type's keys read it.
        for (int b = first_block(s); b < first_block(s) + blocks_in(s); ++b) {
            unsigned char data[16];
            const int st = rf_read(h, static_cast<unsigned char>(b), data);
            if (st < 0) ctx.check(st, "rf_read");
            if (st != 0) continue;  // refused by the access conditions: left out of the dump
            dump.blocks[static_cast<std::size_t>(b)] = Bytes(data, data + 16);
            read = true;
        }
    }
    auto& trailer = dump.blocks[static_cast<std::size_t>(trailer_block(s))];
    // A card hands back zeros for a key it does not show: the keys that opened the sector
    // take their places, and the dump records which are known (a key B the card showed as
    // data is known too).
    const bool b_shown = trailer && !std::all_of(trailer->begin() + 10, trailer->end(),
                                                 [](uint8_t x) { return x == 0; });
    if (trailer && found[0]) std::copy(found[0]->begin(), found[0]->end(), trailer->begin());
    if (trailer && found[1] && !b_shown)
        std::copy(found[1]->begin(), found[1]->end(), trailer->begin() + 10);
    dump.known[static_cast<std::size_t>(s)] = {found[0].has_value(), found[1] || b_shown};
    return read;
}

int mf_dump(Context& ctx, const Args& a) {
    a.expect(1, 1, "mf");
    std::vector<std::string> outputs = a.values("-o");
    for (const auto& o : a.values("--output")) outputs.push_back(o);
    if (std::count(outputs.begin(), outputs.end(), "-") > 1)
        throw usage_error("mf dump: -o - (standard output) can be given once");
    // Standard output (no -o, or -o -) takes kovax's JSON unless --format says otherwise.
    const DumpFormat for_stdout = a.has("--format") ? file_format(a, "-") : DumpFormat::kKovaxJson;
    std::vector<DumpFormat> formats;
    for (const auto& o : outputs) formats.push_back(o == "-" ? for_stdout : file_format(a, o));
    const bool to_stdout = outputs.empty() ||
                           std::find(outputs.begin(), outputs.end(), "-") != outputs.end();
    if (to_stdout && for_stdout == DumpFormat::kRaw && (outputs.empty() || isatty(1)))
        throw usage_error("mf dump: a raw dump goes to a file: give -o FILE (or -o - to a pipe)");
    if (to_stdout && ctx.options().json && for_stdout != DumpFormat::kKovaxJson &&
        for_stdout != DumpFormat::kProxmarkJson)
        throw usage_error("mf dump: --json prints a JSON dump (kovax or proxmark3)");
    // Every file is checked before the card is read, so that no card is read for nothing.
    for (const auto& o : outputs) {
        std::string why;
        if (o != "-" && !can_write_replacing(o, &why))
            throw Failure(kExitUsage, "cannot write " + o + ": " + why);
    }
    const auto keys = keys_of(a);
    const bool key_b = a.has("-b") || a.has("--key-b");
    const ReaderHandle h = ctx.reader();
    const SelectedCard card = select_card(ctx, h);
    MifareDump dump{card.serial, card.type, card.sak, {}, {}};
    dump.blocks.resize(card.blocks());
    const int sectors = sector_count(card.blocks());
    dump.known.resize(static_cast<std::size_t>(sectors));
    std::vector<int> unread;
    Progress progress("dump", sectors);
    for (int s = 0; s < sectors; ++s) {
        progress.step(s);
        if (!dump_sector(ctx, h, s, keys, key_b, s > 0, dump)) unread.push_back(s);
    }
    progress.step(sectors);
    progress.clear();  // before the summary, which would otherwise share its line
    if (to_stdout) {
        const Bytes bytes = write_dump(dump, for_stdout);
        std::string text(bytes.begin(), bytes.end());
        if (ctx.options().json) {  // --json: the object on one line, as every other result
            std::string line;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] != '\n') {
                    line += text[i];
                    continue;
                }
                while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            }
            text = line + "\n";
        }
        ctx.emit_text(text);
    }
    List written;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i] == "-") continue;
        write_dump_file(outputs[i], write_dump(dump, formats[i]));
        Record w;
        w.emplace_back("file", Value(outputs[i]));
        w.emplace_back("format", Value(std::string(dump_format_name(formats[i]))));
        written.emplace_back(std::move(w));
    }
    if (!to_stdout) {
        List unread_list;
        for (int s : unread) unread_list.emplace_back(Value(s));
        Record r;
        r.emplace_back("serial", hex(dump.serial));
        r.emplace_back("blocks", Value(static_cast<long long>(dump.blocks.size())));
        r.emplace_back("sectors_read", Value(sectors - static_cast<int>(unread.size())));
        r.emplace_back("written", Value(std::move(written)));
        if (!unread.empty()) r.emplace_back("unread_sectors", Value(std::move(unread_list)));
        ctx.emit(r);
    }
    if (!unread.empty()) {
        std::string list;
        for (int s : unread) list += (list.empty() ? "" : ", ") + std::to_string(s);
        throw Failure(kExitRefused, "no key given opened sectors " + list +
                                        " (their blocks are missing from the dump)");
    }
    return kExitOk;
}

// What a restore writes to one sector, decided before anything is sent.
struct SectorPlan {
    std::vector<int> blocks;  // in order; the trailer last
    bool unread = false;      // nothing of the sector is in the dump
};

// Plans every sector and refuses the whole restore, before the card is touched, when a
// trailer to write has access bits that would lock its sector or keys the dump does not know.
std::vector<SectorPlan> plan_restore(const MifareDump& dump, bool trailers, bool force) {
    std::vector<SectorPlan> plan(static_cast<std::size_t>(sector_count(dump.blocks.size())));
    for (int s = 0; s < static_cast<int>(plan.size()); ++s) {
        SectorPlan& p = plan[static_cast<std::size_t>(s)];
        const int last = trailer_block(s);
        p.unread = true;
        for (int b = first_block(s); b <= last; ++b)
            if (dump.blocks[static_cast<std::size_t>(b)]) p.unread = false;
        if (p.unread) continue;  // a sector the dump could not read is never written
        for (int b = first_block(s); b <= last; ++b) {
            // Block 0 is the maker's, fixed on the card; trailers only when asked for.
            if (!dump.blocks[static_cast<std::size_t>(b)] || b == 0 || (b == last && !trailers))
                continue;
            p.blocks.push_back(b);
        }
        if (!trailers || p.blocks.empty() || p.blocks.back() != last) continue;
        const Bytes& t = *dump.blocks[static_cast<std::size_t>(last)];
        if (!access_bits_valid(t))
            throw Failure(kExitRefused,
                          "sector " + std::to_string(s) + ": the trailer's access bits " +
                              to_hex(std::span<const uint8_t>(t.data() + 6, 3)) +
                              " are not consistent and would lock the sector; nothing was written");
        const KnownKeys k = known_keys(dump, s);
        if (!force && (!k.a || !k.b))
            throw Failure(kExitRefused,
                          "sector " + std::to_string(s) + ": the dump does not know key " +
                              (!k.a && !k.b ? "A nor key B" : !k.a ? "A" : "B") +
                              " (a card does not show it), so writing its trailer would change "
                              "it; nothing was written (--force writes the trailer as it is)");
    }
    return plan;
}

int mf_restore(Context& ctx, const Args& a) {
    a.expect(2, 2, "mf");
    const std::string& path = a.positional()[1];
    std::string error;
    const auto file = read_file(path, &error);
    if (!file) throw usage_error("cannot read " + path + ": " + error);
    const auto dump = a.has("--format") ? parse_dump_as(*file, file_format(a, path), &error)
                                        : parse_dump(*file, path, &error);
    if (!dump) throw usage_error(path + ": " + error);
    const bool trailers = a.has("--trailers");
    const bool key_b = a.has("-b") || a.has("--key-b");
    const auto plan = plan_restore(*dump, trailers, a.has("--force"));
    const auto given = keys_of(a);
    const ReaderHandle h = ctx.reader();
    const SelectedCard card = select_card(ctx, h);
    if (card.blocks() != dump->blocks.size())
        throw Failure(kExitRefused, "the card holds " + std::to_string(card.blocks() * 16) +
                                        " bytes, the dump " +
                                        std::to_string(dump->blocks.size() * 16));
    const int sectors = sector_count(card.blocks());
    int written = 0;
    List skipped;
    Progress progress("restore", sectors);
    for (int s = 0; s < sectors; ++s) {
        progress.step(s);
        const SectorPlan& p = plan[static_cast<std::size_t>(s)];
        if (p.unread) skipped.emplace_back(Value(s));
        if (p.blocks.empty()) continue;
        // The given keys, then the key of that type the dump's trailer holds, if known.
        const auto& trailer = dump->blocks[static_cast<std::size_t>(trailer_block(s))];
        const KnownKeys known = known_keys(*dump, s);
        const auto keys_for = [&](bool use_b) {
            auto keys = given;
            if (trailer && (use_b ? known.b : known.a)) {
                Key k;
                std::copy_n(trailer->begin() + (use_b ? 10 : 0), 6, k.begin());
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            }
            return keys;
        };
        bool use_b = key_b;
        if (s > 0) select_card(ctx, h);
        if (authenticate(ctx, h, s, keys_for(use_b), use_b, nullptr) != 0) {
            use_b = !use_b;  // the keys of the other type, once
            select_card(ctx, h);
            authenticate_or_fail(ctx, h, s, keys_for(use_b), use_b);
        }
        for (const int b : p.blocks) {
            const auto* data = dump->blocks[static_cast<std::size_t>(b)]->data();
            int st = rf_write(h, static_cast<unsigned char>(b), data);
            // The access conditions may let only the other key write a block (a trailer
            // often takes key B, data under transport conditions key A): that key once.
            if (st > 0 && use_b == key_b) {
                use_b = !key_b;
                select_card(ctx, h);
                if (authenticate(ctx, h, s, keys_for(use_b), use_b, nullptr) == 0)
                    st = rf_write(h, static_cast<unsigned char>(b), data);
            }
            ctx.check(st, ("rf_write of block " + std::to_string(b)).c_str());
            ++written;
        }
    }
    progress.step(sectors);
    progress.clear();
    Record r{{"serial", hex(card.serial)}, {"blocks_written", written}};
    if (!skipped.empty()) r.emplace_back("unread_sectors", Value(std::move(skipped)));
    ctx.emit(r);
    return kExitOk;
}

int run_mf(Context& ctx) {
    const Args a(ctx.args(),
                 {"--key", "--keys", "-o", "--output", "--format", "--new-key-a", "--new-key-b",
                  "--access", "--user-byte"},
                 {"-b", "--key-b", "--trailers", "--force"});
    if (a.positional().empty())
        throw usage_error("mf needs a subcommand: read, write, dump, restore, value, trailer");
    const std::string& sub = a.positional()[0];
    // Each subcommand takes its own options only: one meant for another is refused.
    if (sub == "read" || sub == "write" || sub == "value")
        a.only({"--key", "--keys", "-b", "--key-b"}, "mf " + sub);
    if (sub == "trailer")
        a.only({"--key", "--keys", "-b", "--key-b", "--new-key-a", "--new-key-b", "--access",
                "--user-byte"},
               "mf trailer");
    if (sub == "dump")
        a.only({"--key", "--keys", "-b", "--key-b", "-o", "--output", "--format"}, "mf dump");
    if (sub == "restore")
        a.only({"--key", "--keys", "-b", "--key-b", "--format", "--trailers", "--force"},
               "mf restore");
    if (sub == "read") return mf_read(ctx, a);
    if (sub == "write") return mf_write(ctx, a);
    if (sub == "value") return mf_value(ctx, a);
    if (sub == "trailer") return mf_trailer(ctx, a);
    if (sub == "dump") return mf_dump(ctx, a);
    if (sub == "restore") return mf_restore(ctx, a);
    throw usage_error("mf: unknown subcommand " + sub);
}

constexpr Command kCommands[] = {
    {"mf",
     "mf read BLOCK [COUNT] | mf write BLOCK HEX | mf value BLOCK get|init N|inc N|dec N\n"
     "       | mf trailer SECTOR --new-key-a HEX --new-key-b HEX [--access C0,C1,C2,C3]\n"
     "       | mf dump [-o FILE|-]... [--format F] | mf restore FILE [--trailers [--force]]\n"
     "         [--format F]\n"
     "   key options: [--key HEX]... [--keys FILE]... [-b|--key-b]",
     "MIFARE Classic cards: blocks, values, trailers, dumps",
     "Works on the first MIFARE Classic card in the field (halted cards are woken).\n"
     "Each sector is opened with the first key that works: every --key (12 hex digits),\n"
     "then the keys of every --keys file (text: one key a line, '#' starts a comment; or\n"
     "binary: 6 bytes a key, as the proxmark3 client writes them, or a raw 1K or 4K dump\n"
     "whose trailers give their keys, as nfc-mfclassic takes one); with no key given, the\n"
     "transport key FFFFFFFFFFFF. Keys are tried as key A, or key B with -b. Each\n"
     "subcommand takes its own options only.\n"
     "\n"
     "  read     prints COUNT blocks (default 1) from BLOCK\n"
     "  write    writes 16 bytes to a data block (sector trailers only through trailer)\n"
     "  value    reads, sets, increments or decrements the value block BLOCK; prints it\n"
     "  trailer  writes a sector trailer: the new keys, the access conditions (C1 C2 C3 as\n"
     "           a number 0 to 7 for blocks 0, 1, 2 and the trailer; default 0,0,0,1, the\n"
     "           transport conditions) and the user byte (--user-byte, default 0x69)\n"
     "  dump     reads every sector into a dump: without -o (or with -o -) on standard\n"
     "           output, kovax's JSON unless --format says otherwise; each -o FILE in the\n"
     "           format its name asks for: .mfd, .bin or .dump raw memory (1024 or 4096\n"
     "           bytes, the libnfc utilities' layout), .eml the proxmark3 text dump, .json\n"
     "           kovax's JSON; --format kovax|raw|eml|proxmark3 chooses for other names and\n"
     "           is refused where a name says otherwise (proxmark3: the proxmark3 client's\n"
     "           JSON dump, which a .json name may hold). Every file is checked writable\n"
     "           before the card is read, and written whole with mode 0600. Key A is not\n"
     "           readable on a card: each sector is also tried with the keys of the other\n"
     "           type, the dump's trailers hold every key that opened the sector, and the\n"
     "           dump records which keys are known. Exit 1 when a sector could not be opened.\n"
     "  restore  writes a dump of any of these formats (checked by its content; --format\n"
     "           reads it in that format only) back to a card of its size: every data\n"
     "           block but the maker's block 0; trailers too with --trailers. Before anything\n"
     "           is sent, a trailer with access bits that would lock its sector is refused,\n"
     "           and so is one whose keys the dump does not know, unless --force. A sector\n"
     "           the dump could not read is never written. Each sector is opened with the\n"
     "           given keys, then the known key of the dump's trailer (and the other key\n"
     "           type where the conditions let only that one write).\n"
     "Sectors are physical: 0 to 15 on a 1K card, 0 to 39 on a 4K card (32 to 39 hold 16\n"
     "blocks each); kovax translates them to the library's numbering (man kovax, SECTORS).\n"
     "Serial numbers (4 or 7 bytes, whole) and the card type (ATQA) are shown in the order\n"
     "the card sends them.\n"
     "A progress bar shows on standard error while dump and restore run on a terminal.\n",
     run_mf},
};

}  // namespace

std::span<const Command> mifare_commands() {
    return kCommands;
}

// kovax --sim=FILE: a MIFARE dump (raw or JSON) becomes the simulated field's card.
ImageLoad load_mifare_image(sim::Reader& reader, const std::string& path, std::string* error) {
    std::string why;
    const auto file = read_file(path, &why);
    if (!file) {
        *error = "cannot read " + path + ": " + why;
        return ImageLoad::kFailed;
    }
    const auto dump = parse_dump(*file, path, &why);
    if (!dump) {  // the only family with images: its reason is the one to give
        *error = path + ": " + why;
        return ImageLoad::kFailed;
    }
    const Bytes raw = write_dump(*dump, DumpFormat::kRaw);
    auto card = sim::MifareClassic::from_dump(raw);
    if (!card) return ImageLoad::kNotMine;
    reader.field.add<sim::MifareClassic>(std::move(*card));
    return ImageLoad::kLoaded;
}

}  // namespace kq::tool
