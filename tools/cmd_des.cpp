// kovax des: single DES in electronic codebook mode, on this computer or in the reader.
#include "args.h"
#include "kovax.h"

namespace kq::tool {

namespace {

int run_des(Context& ctx) {
    const Args a(ctx.args(), {"--key"}, {"--reader"});
    a.expect(2, 2, "des");
    const std::string& op = a.positional()[0];
    if (op != "encrypt" && op != "decrypt") throw usage_error("des: encrypt or decrypt: " + op);
    const Bytes data = parse_hex(a.positional()[1], "data");
    if (data.empty() || data.size() > 65535) throw usage_error("des: 1 to 65535 bytes of data");
    Bytes out((data.size() + 7) / 8 * 8);
    if (a.has("--reader")) {
        // The reader's DES uses the reader's own key, one block at a time.
        if (a.has("--key")) throw usage_error("des --reader uses the reader's key; no --key");
        if (op != "encrypt")
            throw usage_error("des --reader: the reader's DES is one operation: encrypt");
        Bytes padded = data;
        padded.resize(out.size(), 0);
        for (std::size_t at = 0; at < padded.size(); at += 8)
            ctx.check(des_op(ctx.reader(), 0, padded.data() + at, out.data() + at), "des_op");
    } else {
        if (!a.has("--key")) throw usage_error("des: --key HEX (8 bytes) is needed");
        const Bytes key = parse_hex(a.value("--key"), "--key");
        if (key.size() != 8) throw usage_error("des: a key is 8 bytes (16 hex digits)");
        const auto len = static_cast<int32_t>(data.size());
        ctx.check(op == "encrypt" ? rf_encrypt(key.data(), data.data(), len, out.data())
                                  : rf_decrypt(key.data(), data.data(), len, out.data()),
                  op == "encrypt" ? "rf_encrypt" : "rf_decrypt");
    }
    ctx.emit(Record{{"data", hex(out)}});
    return kExitOk;
}

constexpr Command kCommands[] = {
    {"des", "des encrypt|decrypt --key HEX DATA | des encrypt --reader DATA",
     "DES encryption and decryption",
     "Enciphers or deciphers DATA (hex) with single DES in electronic codebook mode, in\n"
     "blocks of 8 bytes, the last one completed with zero bytes. --key gives the 8-byte key\n"
     "and the work is done on this computer (no reader is opened); --reader has the\n"
     "reader's DES unit encipher with its own key.\n",
     run_des},
};

}  // namespace

std::span<const Command> des_commands() {
    return kCommands;
}

}  // namespace kq::tool
