// Fuzz target: kovax's hex and number arguments. Hex text taken gives back its own digits
// (without separators, upper-case); a number taken is within its range.
#include <cctype>
#include <cstdint>
#include <string>

#include "kovax.h"
#include "require.h"

using kq::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const kq::tool::Bytes b = kq::tool::parse_hex(text, "data");
        std::string digits;
        for (const char c : text)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        require(kq::tool::to_hex(b) == digits, "hex text reads as its digits");
    } catch (const kq::tool::Failure& f) {
        require(f.exit_code == kq::tool::kExitUsage, "bad hex is a usage error");
    }
    for (const unsigned long max : {255ul, 65535ul, 0xFFFFFFFEul}) {
        try {
            require(kq::tool::parse_number(text, max, "number") <= max, "a number within range");
        } catch (const kq::tool::Failure& f) {
            require(f.exit_code == kq::tool::kExitUsage, "a bad number is a usage error");
        }
    }
    return 0;
}
