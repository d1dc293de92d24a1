// Parsing MIFARE keys and key files.
#include "mifare_keys.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "kovax.h"
#include "mifare_dump.h"  // from dumps/

namespace kq::tool {

namespace {

// Hex text as parse_hex reads it, without its message (which would show the text).
std::optional<Bytes> try_parse_hex(const std::string& text) {
    try {
        return parse_hex(text, "key");
    } catch (const Failure&) {
        return std::nullopt;
    }
}

}  // namespace

std::string masked_key_text(const std::string& text) {
    constexpr std::size_t kShown = 40;  // enough to see what is wrong with one key
    std::string out = text.substr(0, kShown);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Hex digits could be the key; control and other bytes could drive the terminal.
        if (std::isxdigit(u)) c = '*';
        else if (u < 0x20 || u >= 0x7F) c = '?';
    }
    if (text.size() > kShown) out += "...";
    return out;
}

Key parse_key(const std::string& text, const std::string& what) {
    const auto b = try_parse_hex(text);
    if (!b || b->size() != 6)
        throw usage_error(what + ": a key is 12 hex digits: " + masked_key_text(text));
    Key k;
    std::copy(b->begin(), b->end(), k.begin());
    return k;
}

namespace {

// Text key files hold printable characters, tabs and line ends only.
bool is_text(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7F) || c == '\n' || c == '\r' || c == '\t';
    });
}

}  // namespace

std::vector<Key> parse_key_file(const std::string& text, const std::string& path) {
    std::vector<Key> keys;
    if (!text.empty() && !is_text(text)) {
        const auto key_at = [&](std::size_t at) {
            Key k;
            std::copy_n(text.begin() + static_cast<long>(at), 6, k.begin());
            return k;
        };
        if (text.size() == 1024 || text.size() == 4096) {
            // A raw card dump, as nfc-mfclassic takes for its keys: each trailer's key A and B.
            const std::size_t blocks = text.size() / 16;
            for (std::size_t b = 0; b < blocks; ++b) {
                if (!kq::dumps::is_trailer(static_cast<int>(b))) continue;
                for (const std::size_t at : {16 * b, 16 * b + 10})
                    if (std::find(keys.begin(), keys.end(), key_at(at)) == keys.end())
                        keys.push_back(key_at(at));
            }
            return keys;
        }
        // The binary key files of the proxmark3 client: 6 bytes a key, nothing between.
        if (text.size() % 6 != 0)
            throw usage_error(path + ": neither a text key file nor 6 bytes a key (" +
                              std::to_string(text.size()) + " bytes)");
        for (std::size_t at = 0; at < text.size(); at += 6) keys.push_back(key_at(at));
        return keys;
    }
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        std::size_t lead = 0;
        while (lead < line.size() && std::isspace(static_cast<unsigned char>(line[lead]))) ++lead;
        if (lead == line.size()) continue;
        keys.push_back(parse_key(line.substr(lead), path + ":" + std::to_string(n)));
    }
    return keys;
}

}  // namespace kq::tool
