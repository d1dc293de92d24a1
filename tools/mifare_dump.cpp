// Writing and reading MIFARE Classic card dumps.
#include "mifare_dump.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "output.h"

namespace kq::tool {

namespace {

// The format tag of kovax's JSON dumps, checked on reading.
constexpr const char* kFormat = "kovax-mifare-dump";

std::optional<Bytes> hex_bytes(const std::string& text) {
    Bytes out;
    if (text.size() % 2) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A reader of just the JSON kovax writes: objects, arrays, strings without escapes,
// numbers and null; enough to take a dump back without a JSON library.
class JsonScan {
  public:
    explicit JsonScan(const std::string& text) : t_(text) {}
    // The position just after "name": at the top level of the object, or npos.
    std::size_t find_key(const std::string& name) const {
        const std::string quoted = "\"" + name + "\"";
        std::size_t at = t_.find(quoted);
        if (at == std::string::npos) return at;
        at = t_.find(':', at + quoted.size());
        return at == std::string::npos ? at : at + 1;
    }
    std::optional<std::string> string_at(std::size_t& at) const {
        skip(at);
        if (at >= t_.size() || t_[at] != '"') return std::nullopt;
        const std::size_t end = t_.find('"', at + 1);
        if (end == std::string::npos) return std::nullopt;
        std::string s = t_.substr(at + 1, end - at - 1);
        at = end + 1;
        return s;
    }
    bool literal_at(std::size_t& at, const char* word) const {
        skip(at);
        const std::string w = word;
        if (t_.compare(at, w.size(), w) != 0) return false;
        at += w.size();
        return true;
    }
    void skip(std::size_t& at) const {
        while (at < t_.size() && std::isspace(static_cast<unsigned char>(t_[at]))) ++at;
    }

  private:
    const std::string& t_;
};

}  // namespace

std::string dump_to_json(const MifareDump& dump) {
    // One block per line, so that dumps read and compare well as text.
    std::string out = "{\n  \"format\": \"" + std::string(kFormat) + "\",\n";
    out += "  \"serial\": \"" + to_hex(dump.serial) + "\",\n";
    out += "  \"type\": \"" + to_hex(dump.type) + "\",\n";
    out += "  \"sak\": \"" + to_hex(Bytes{dump.sak}) + "\",\n";
    out += "  \"size\": " + std::to_string(dump.blocks.size() * 16) + ",\n";
    out += "  \"blocks\": [\n";
    for (std::size_t i = 0; i < dump.blocks.size(); ++i) {
        out += dump.blocks[i] ? "    \"" + to_hex(*dump.blocks[i]) + "\"" : "    null";
        out += i + 1 < dump.blocks.size() ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    return out;
}

Bytes dump_to_raw(const MifareDump& dump) {
    Bytes out;
    for (const auto& b : dump.blocks) {
        if (b)
            out.insert(out.end(), b->begin(), b->end());
        else
            out.insert(out.end(), 16, 0);
    }
    return out;
}

std::optional<MifareDump> parse_dump(const Bytes& file, std::string* error) {
    MifareDump d;
    std::size_t first = 0;
    while (first < file.size() && std::isspace(file[first])) ++first;
    if (first < file.size() && file[first] == '{') {
        const std::string text(file.begin(), file.end());
        const JsonScan js(text);
        std::size_t at = js.find_key("format");
        const auto format = at == std::string::npos ? std::nullopt : js.string_at(at);
        if (!format || *format != kFormat) {
            *error =
                "not a kovax MIFARE dump (its \"format\" is not \"" + std::string(kFormat) + "\")";
            return std::nullopt;
        }
        for (const char* field : {"serial", "type", "sak"}) {
            at = js.find_key(field);
            const auto s = at == std::string::npos ? std::nullopt : js.string_at(at);
            const auto b = s ? hex_bytes(*s) : std::nullopt;
            if (!b) continue;  // identifiers are for people; the blocks are what count
            if (std::string(field) == "serial") d.serial = *b;
            if (std::string(field) == "type") d.type = *b;
            if (std::string(field) == "sak" && !b->empty()) d.sak = (*b)[0];
        }
        at = js.find_key("blocks");
        if (at == std::string::npos || !js.literal_at(at, "[")) {
            *error = "the dump has no \"blocks\" list";
            return std::nullopt;
        }
        while (!js.literal_at(at, "]")) {
            if (!d.blocks.empty() && !js.literal_at(at, ",")) {
                *error = "bad \"blocks\" list after block " + std::to_string(d.blocks.size() - 1);
                return std::nullopt;
            }
            if (js.literal_at(at, "null")) {
                d.blocks.emplace_back();
                continue;
            }
            const auto s = js.string_at(at);
            const auto b = s ? hex_bytes(*s) : std::nullopt;
            if (!b || b->size() != 16) {
                *error = "block " + std::to_string(d.blocks.size()) + " is not 32 hex digits";
                return std::nullopt;
            }
            d.blocks.push_back(*b);
        }
    } else {
        if (file.size() != 1024 && file.size() != 4096) {
            *error = "a raw dump holds 1024 or 4096 bytes, this one " + std::to_string(file.size());
            return std::nullopt;
        }
        for (std::size_t i = 0; i < file.size(); i += 16)
            d.blocks.push_back(Bytes(file.begin() + static_cast<long>(i),
                                     file.begin() + static_cast<long>(i + 16)));
        d.serial = Bytes(file.begin(), file.begin() + 4);
    }
    if (d.blocks.size() != 64 && d.blocks.size() != 256) {
        *error = "a dump holds 64 or 256 blocks, this one " + std::to_string(d.blocks.size());
        return std::nullopt;
    }
    return d;
}

std::optional<Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kq::tool
