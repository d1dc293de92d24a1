// kovax apdu and kovax sam apdu: one command APDU to the ISO 14443-4 CPU card in the field,
// or to the card in a SAM or contact slot; the answer (data and status word) is printed.
#include <algorithm>
#include <cstdio>

#include "args.h"
#include "kovax.h"

namespace kq::tool {

namespace {

constexpr std::size_t kMaxCpuApdu = 251;  // a transparent block's data
constexpr std::size_t kMaxSamApdu = 252;  // a slot command block's data

Record answer_record(const Bytes& answer) {
    Record r{{"answer", hex(answer)}};
    if (answer.size() >= 2) r.emplace_back("sw", hex(Bytes(answer.end() - 2, answer.end())));
    return r;
}

// Every APDU of the command line from word `first` on, checked before anything is sent.
std::vector<Bytes> parse_apdus(const std::vector<std::string>& words, std::size_t first,
                               std::size_t max, const char* command) {
    std::vector<Bytes> apdus;
    for (std::size_t i = first; i < words.size(); ++i) {
        apdus.push_back(parse_hex(words[i], "APDU"));
        if (apdus.back().size() < 4 || apdus.back().size() > max)
            throw usage_error(std::string(command) + ": an APDU is 4 to " + std::to_string(max) +
                              " bytes: " + words[i]);
    }
    return apdus;
}

// One line "answer: HEX  sw: XXXX" per APDU, or {"answers": [...]} with --json.
void emit_answers(Context& ctx, const List& answers) {
    if (ctx.options().json) {
        ctx.emit(Record{{"answers", answers}});
        return;
    }
    for (const Value& v : answers) {
        const Record& r = std::get<Record>(v.v);
        std::printf("answer: %s", to_hex(std::get<Value::Hex>(r[0].second.v).bytes).c_str());
        if (r.size() > 1)
            std::printf("  sw: %s", to_hex(std::get<Value::Hex>(r[1].second.v).bytes).c_str());
        std::printf("\n");
    }
}

int run_apdu(Context& ctx) {
    const Args a(ctx.args(), {});
    a.expect(1, 64, "apdu");
    const std::vector<Bytes> apdus = parse_apdus(a.positional(), 0, kMaxCpuApdu, "apdu");
    const ReaderHandle h = ctx.reader();
    unsigned char ats[256] = {};
    ctx.check(rf_pro_rst(h, ats), "rf_pro_rst");  // reset and activation of the card
    List answers;
    for (const Bytes& apdu : apdus) {
        Bytes block = {0, 0, 0, static_cast<uint8_t>(apdu.size())};
        block.insert(block.end(), apdu.begin(), apdu.end());
        unsigned char reply[256] = {};
        ctx.check(rf_pro_trn(h, block.data(), reply), "rf_pro_trn");
        const int n = rf_get_datalen();
        const std::size_t len =
            n >= 4 ? std::min<std::size_t>(reply[3], static_cast<std::size_t>(n - 4)) : 0;
        answers.push_back(answer_record(Bytes(reply + 4, reply + 4 + len)));
    }
    emit_answers(ctx, answers);
    return kExitOk;
}

int run_sam(Context& ctx) {
    const Args a(ctx.args(), {"--slot"}, {"--arm"});
    a.expect(2, 65, "sam");
    if (a.positional()[0] != "apdu") throw usage_error("sam: the subcommand is apdu");
    const auto slot = parse_number(a.value("--slot", "2"), 3, "slot");
    const std::vector<Bytes> apdus = parse_apdus(a.positional(), 1, kMaxSamApdu, "sam apdu");
    const bool arm = a.has("--arm");
    const ReaderHandle h = ctx.reader();
    const auto s = static_cast<unsigned char>(slot);
    unsigned char atr[256] = {};
    if (arm)
        ctx.check(ARM_sam_sel_rst(h, s, 0, atr), "ARM_sam_sel_rst");
    else
        ctx.check(rf_sam_sel_rst(h, s, 0, atr), "rf_sam_sel_rst");
    List answers;
    for (const Bytes& apdu : apdus) {
        unsigned char reply[256] = {};
        if (arm) {
            ctx.check(
                ARM_sam_sel_trn(h, s, static_cast<unsigned char>(apdu.size()), apdu.data(), reply),
                "ARM_sam_sel_trn");
        } else {
            Bytes block = {0, 0, static_cast<uint8_t>(apdu.size())};
            block.insert(block.end(), apdu.begin(), apdu.end());
            ctx.check(rf_sam_sel_trn(h, s, block.data(), reply), "rf_sam_sel_trn");
        }
        const int n = rf_get_datalen();
        answers.push_back(answer_record(Bytes(reply, reply + n)));
    }
    emit_answers(ctx, answers);
    return kExitOk;
}

constexpr Command kCommands[] = {
    {"apdu", "apdu HEX [HEX]...", "send APDUs to the ISO 14443-4 CPU card",
     "Resets and activates the CPU card in the field, sends each command APDU HEX (4 to 251\n"
     "bytes) in turn, one block each, and prints each answer and its status word.\n",
     run_apdu},
    {"sam", "sam apdu [--slot N] [--arm] HEX [HEX]...", "send APDUs to the card in a SAM slot",
     "Resets the card in SAM slot N (0 to 3, default 2), sends each command APDU HEX (4 to\n"
     "252 bytes) in turn and prints each answer and status word. --arm uses the command\n"
     "codes of readers with the ARM slot map.\n",
     run_sam},
};

}  // namespace

std::span<const Command> apdu_commands() {
    return kCommands;
}

}  // namespace kq::tool
