// Fuzz target: kovax's key files. Every key taken is six bytes; a refused line is shown with
// no hex digit of it left in the clear, and a file refused as a whole is named by its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kovax.h"
#include "mifare_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto keys = kq::tool::parse_key_file(text, "keys");
        (void)keys;
    } catch (const kq::tool::Failure& f) {
        const std::string message = f.what();
        const std::string tail = ": a key is 12 hex digits: ";
        const auto at = message.find(tail);
        // A file that is neither text nor binary keys: only its name and size are shown.
        const std::string whole =
            "keys: neither a text key file nor 6 bytes a key (" + std::to_string(size) + " bytes)";
        bool clear = at != std::string::npos || message == whole;
        for (std::size_t i = at + tail.size();
             at != std::string::npos && clear && i < message.size(); ++i)
            clear = !std::isxdigit(static_cast<unsigned char>(message[i]));
        if (!clear || f.exit_code != kq::tool::kExitUsage) {
            std::fprintf(stderr, "kq-fuzz: check failed: a key line shown in the clear: %s\n",
                         message.c_str());
            std::abort();
        }
    }
    return 0;
}
