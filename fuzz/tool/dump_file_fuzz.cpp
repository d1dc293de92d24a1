// Fuzz target: the MIFARE dump reader of kovax and kovax-sim, given the input as a file of
// each kind of name. Whatever it takes must write out in every format and read back as the
// same card.
#include <cstdint>
#include <string>

#include "mifare_dump.h"
#include "require.h"

using kq::fuzz::require;
using kq::tool::DumpFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const kq::tool::Bytes file(data, data + size);
    for (const char* name : {"card.mfd", "card.eml", "card.json", "card"}) {
        std::string why;
        const auto dump = kq::tool::parse_dump(file, name, &why);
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
            const auto back = kq::tool::parse_dump(kq::tool::write_dump(*dump, format), back_name, &why);
            require(back.has_value(), "a written dump reads back");
            const bool keeps_missing =
                format == DumpFormat::kKovaxJson || format == DumpFormat::kProxmarkJson;
            for (std::size_t i = 0; i < dump->blocks.size(); ++i) {
                const auto& want = dump->blocks[i];
                require(back->blocks[i] == (want || keeps_missing ? want : kq::tool::Bytes(16, 0)),
                        "a written dump reads back block for block");
            }
        }
    }
    return 0;
}
