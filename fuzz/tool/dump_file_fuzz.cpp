// Fuzz target: the MIFARE dump reader of kovax and kovax-sim, given the input as a file of
// each kind of name. Whatever it takes must write out in every format and read back as the
// same card.
#include <cstdint>
#include <string>

#include "mifare_dump.h"
#include "require.h"

using kq::fuzz::require;
using kq::dumps::DumpFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const kq::dumps::Bytes file(data, data + size);
    for (const char* name : {"card.mfd", "card.eml", "card.json", "card"}) {
        std::string why;
        const auto dump = kq::dumps::parse_dump(file, name, &why);
        if (!dump) {
            require(!why.empty(), "a refused dump says why");
            continue;
        }
        require(dump->blocks.size() == 64 || dump->blocks.size() == 256, "64 or 256 blocks");
        for (const auto& b : dump->blocks) require(!b || b->size() == 16, "16-byte blocks");
        for (const auto format : {DumpFormat::kKovaxJson, DumpFormat::kProxmarkJson,
                                  DumpFormat::kEml, DumpFormat::kRaw}) {
            const char* back_name = format == DumpFormat::kEml   ? "back.eml"
                                    : format == DumpFormat::kRaw ? "back.mfd"
                                                                 : "back.json";
            const auto back = kq::dumps::parse_dump(kq::dumps::write_dump(*dump, format), back_name, &why);
            require(back.has_value(), "a written dump reads back");
            // Only kovax's JSON marks a block not read; the others write zeros, and a zero
            // trailer marks its whole sector as not read.
            const bool keeps_missing = format == DumpFormat::kKovaxJson;
            for (std::size_t i = 0; i < dump->blocks.size(); ++i) {
                const int s = kq::dumps::sector_of(static_cast<int>(i));
                const auto& t = dump->blocks[static_cast<std::size_t>(
                    kq::dumps::first_block(s) + kq::dumps::blocks_in(s) - 1)];
                const bool sector_read = t && *t != kq::dumps::Bytes(16, 0);
                const auto& want = dump->blocks[i];
                require(keeps_missing ? back->blocks[i] == want
                        : !sector_read ? !back->blocks[i]
                                       : back->blocks[i] == (want ? *want : kq::dumps::Bytes(16, 0)),
                        "a written dump reads back block for block");
            }
        }
    }
    return 0;
}
