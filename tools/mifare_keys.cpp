// Parsing MIFARE keys and key files.
#include "mifare_keys.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "kovax.h"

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
    std::string out = text;
    for (char& c : out)
        if (std::isxdigit(static_cast<unsigned char>(c))) c = '*';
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

std::vector<Key> parse_key_file(const std::string& text, const std::string& path) {
    std::vector<Key> keys;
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
