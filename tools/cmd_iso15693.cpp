// kovax 15693: ISO 15693 vicinity tags. Inventory, and reading and writing blocks of 4 bytes
// of the tag a UID names.
#include "args.h"
#include "kovax.h"

namespace kq::tool {

namespace {

constexpr unsigned char kAddressed = 0x02;  // mode bit 1: the command is for the tag `uid`
constexpr int kMaxReadBlocks = 62;          // 1 + 4 x 62 bytes fill one reply

Bytes parse_uid(const std::string& text) {
    const Bytes uid = parse_hex(text, "UID");
    // Either order: E0 (the allocation class) is the most significant byte.
    if (uid.size() == 8 && uid[0] == 0xE0) return Bytes(uid.rbegin(), uid.rend());
    if (uid.size() != 8 || uid[7] != 0xE0)
        throw usage_error("a UID is 16 hex digits, E0 first (as printed) or last (as the tag "
                          "sends it): " + text);
    return uid;
}

int inventory(Context& ctx, const Args& a) {
    a.expect(1, 1, "15693");
    unsigned char mode = 0x00;
    unsigned char afi = 0;
    if (a.has("--afi")) {
        mode |= 0x01;  // in an inventory, bit 0 is the AFI flag
        afi = static_cast<unsigned char>(parse_number(a.value("--afi"), 255, "AFI"));
    }
    unsigned char out[256] = {};
    const int st = rf_inventory(ctx.reader(), mode, afi, out);
    List tags;
    if (st != 1) ctx.check(st, "rf_inventory");  // 1: no tag answered in any slot
    if (st == 0)
        for (int i = 0; i < out[0] / 9 && i < 16; ++i) {
            const unsigned char* rec = out + 1 + 9 * i;
            const Bytes sent(rec + 1, rec + 9);
            tags.push_back(Record{{"uid", hex(sent)},
                                  {"uid_msb_first", hex(Bytes(sent.rbegin(), sent.rend()))},
                                  {"dsfid", hex(Bytes{rec[0]})}});
        }
    if (ctx.options().json) {
        ctx.emit(Record{{"tags", tags}});
        return kExitOk;
    }
    if (tags.empty()) std::printf("no tag in the field\n");
    for (const Value& t : tags) {
        const Record& r = std::get<Record>(t.v);
        std::printf("%s  dsfid %s\n", to_hex(std::get<Value::Hex>(r[1].second.v).bytes).c_str(),
                    to_hex(std::get<Value::Hex>(r[2].second.v).bytes).c_str());
    }
    return kExitOk;
}

int read(Context& ctx, const Args& a) {
    a.expect(3, 4, "15693");
    const Bytes uid = parse_uid(a.positional()[1]);
    const auto first = parse_number(a.positional()[2], 255, "block");
    const auto count =
        a.positional().size() > 3 ? parse_number(a.positional()[3], kMaxReadBlocks, "count") : 1;
    if (count < 1 || first + count > 256)
        throw usage_error("15693 read: blocks 0 to 255, count 1 to 62");
    unsigned char out[256] = {};
    ctx.check(rf_read_mulblock(ctx.reader(), kAddressed, static_cast<unsigned char>(first),
                               static_cast<unsigned char>(count), uid.data(), out),
              "rf_read_mulblock");
    List blocks;
    for (unsigned long i = 0; i < count && 4 * i + 4 <= out[0]; ++i)
        blocks.push_back(Record{{"block", static_cast<long long>(first + i)},
                                {"data", hex(Bytes(out + 1 + 4 * i, out + 5 + 4 * i))}});
    if (ctx.options().json) {
        ctx.emit(Record{{"uid", hex(uid)}, {"blocks", blocks}});
        return kExitOk;
    }
    for (const Value& v : blocks) {
        const Record& r = std::get<Record>(v.v);
        std::printf("%3lld: %s\n", std::get<long long>(r[0].second.v),
                    to_hex(std::get<Value::Hex>(r[1].second.v).bytes).c_str());
    }
    return kExitOk;
}

int write(Context& ctx, const Args& a) {
    a.expect(4, 4, "15693");
    const Bytes uid = parse_uid(a.positional()[1]);
    const auto block = parse_number(a.positional()[2], 255, "block");
    const Bytes data = parse_hex(a.positional()[3], "data");
    if (data.size() != 4) throw usage_error("15693 write: a block is 4 bytes (8 hex digits)");
    // The verified write: written, read back and compared.
    ctx.check(rf_write_single_block(ctx.reader(), kAddressed, static_cast<unsigned char>(block),
                                    uid.data(), data.data()),
              "rf_write_single_block");
    return kExitOk;
}

int run_15693(Context& ctx) {
    const Args a(ctx.args(), {"--afi"});
    if (a.positional().empty())
        throw usage_error("15693 needs a subcommand: inventory, read, write");
    const std::string& sub = a.positional()[0];
    if (sub != "inventory") a.only({}, "15693 " + sub);  // --afi belongs to inventory
    if (sub == "inventory") return inventory(ctx, a);
    if (sub == "read") return read(ctx, a);
    if (sub == "write") return write(ctx, a);
    throw usage_error("15693: unknown subcommand " + sub);
}

constexpr Command kCommands[] = {
    {"15693",
     "15693 inventory [--afi N] | 15693 read UID BLOCK [COUNT] | 15693 write UID BLOCK HEX",
     "ISO 15693 tags: inventory, read and write blocks",
     "inventory lists the tags in the field (sixteen slots; --afi N asks only the tags of\n"
     "that application family). read prints COUNT blocks of 4 bytes (default 1, at most 62)\n"
     "from BLOCK of the tag UID; write writes 4 bytes to BLOCK and reads them back.\n"
     "inventory and scan print a UID most significant byte first (E0 first), as other\n"
     "tools do; with --json \"uid\" is as the tag sends it (least significant byte first, E0\n"
     "last) and \"uid_msb_first\" the other order. A UID argument may be in either order.\n",
     run_15693},
};

}  // namespace

std::span<const Command> iso15693_commands() {
    return kCommands;
}

}  // namespace kq::tool
