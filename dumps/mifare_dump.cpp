// Writing and reading MIFARE Classic card dumps in each format, with a small JSON reader.
#include "mifare_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace kq::dumps {

namespace {

// The format tag of kovax's JSON dumps, checked on reading.
constexpr const char* kFormat = "kovax-mifare-dump";

// Writes two upper-case digits a byte, high half first, so 0x0A becomes "0A". Taking a pointer and
// a count lets write_dump print the keys and access bytes straight out of a trailer.
std::string hex_text(const uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
std::string hex_text(const Bytes& b) {
    return hex_text(b.data(), b.size());
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// All or nothing: an odd length or one bad digit gives nullopt. Empty text gives empty Bytes and
// not a failure, so callers that need a fixed size check it themselves. "1F" becomes 1 * 16 + 15 =
// 31.
std::optional<Bytes> hex_bytes(const std::string& text) {
    if (text.size() % 2) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// A JSON value: enough of JSON for dumps (objects keep their keys; numbers are kept as text).
struct Json {
    // Tells which field below holds the value. Null and bool fill none of them, so whether a bool
    // was true or false is not kept.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    std::string text;  // a string's value or a number's digits
    std::vector<Json> items;
    std::map<std::string, Json> members;
    // The pointer leads into this value's own map, so it is good only while the value lives. A
    // missing key and a value that is no object both give nullptr.
    const Json* get(const std::string& key) const {
        const auto it = members.find(key);
        return kind == kObject && it != members.end() ? &it->second : nullptr;
    }
    // A member of another kind looks the same as a missing one to the caller.
    const std::string* string(const std::string& key) const {
        const Json* j = get(key);
        return j && j->kind == kString ? &j->text : nullptr;
    }
};

// A strict reader: the whole text is one value; depth is bounded so that no input can
// exhaust the stack.
class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : t_(text) {}
    // The position starts at 0 and is not reset, so a reader serves for one call. Text left after
    // the value, as in "{} x", fails the read.
    std::optional<Json> read() {
        Json j;
        if (!value(j, 0)) return std::nullopt;
        space();
        if (at_ != t_.size()) return std::nullopt;
        return j;
    }

  private:
    // The outermost value has depth 0, so 17 nested levels are read and the 18th is refused.
    static constexpr int kMaxDepth = 16;
    void space() {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' ||
                                   t_[at_] == '\r'))
            ++at_;
    }
    // Skips white space first, and stays past it even when the character does not match; between
    // tokens that loses nothing.
    bool take(char c) {
        space();
        if (at_ < t_.size() && t_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // compare() stops at the end of the text, so a cut-off "nul" is simply unequal. What follows
    // the word is not looked at here: in "nullx" the x fails later, where a comma, a bracket or
    // the end is due.
    bool word(const char* w) {
        const std::size_t n = std::strlen(w);
        if (t_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }
    // Appends to `out`, so callers hand in an empty string. Raw control characters below 0x20 are
    // refused, bytes from 0x80 up pass unchanged, and a text that ends before the closing quote
    // fails.
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (at_ < t_.size()) {
            const char c = t_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= t_.size()) return false;
            const char e = t_[at_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (at_ + 4 > t_.size()) return false;
                    unsigned v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = hex_digit(t_[at_++]);
                        if (d < 0) return false;
                        v = v * 16 + static_cast<unsigned>(d);
                    }
                    // Dumps hold ASCII; other characters are kept as '?'.
                    out += v < 0x80 ? static_cast<char>(v) : '?';
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    // Expects a fresh `j`, whose kind is already kNull; that is why "null" returns without setting
    // it. Objects and arrays call back in with depth + 1. After a failure `j` may be half filled,
    // and read() throws it away.
    bool value(Json& j, int depth) {
        if (depth > kMaxDepth) return false;
        space();
        if (at_ >= t_.size()) return false;
        // Only a look ahead: string() takes the opening quote itself, and words and numbers start
        // at this very character.
        const char c = t_[at_];
        if (c == '{') {
            ++at_;
            j.kind = Json::kObject;
            // The empty object has to be caught here, because the loop below demands a member on
            // each turn. For the same reason a comma before the closing brace is refused.
            if (take('}')) return true;
            do {
                std::string key;
                space();
                if (!string(key) || !take(':')) return false;
                Json member;
                if (!value(member, depth + 1)) return false;
                // When a key is repeated, the last value replaces the earlier ones.
                j.members[key] = std::move(member);
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at_;
            j.kind = Json::kArray;
            if (take(']')) return true;
            do {
                Json item;
                if (!value(item, depth + 1)) return false;
                j.items.push_back(std::move(item));
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            j.kind = Json::kString;
            return string(j.text);
        }
        if (word("null")) return true;
        if (word("true") || word("false")) {
            j.kind = Json::kBool;
            return true;
        }
        const std::size_t start = at_;
        while (at_ < t_.size() && std::strchr("+-0123456789.eE", t_[at_])) ++at_;
        // An empty run means that no kind of value starts here. A run that is found stays text and
        // is not converted.
        if (at_ == start) return false;
        j.kind = Json::kNumber;
        j.text = t_.substr(start, at_ - start);
        return true;
    }
    // A reference, so the text must outlive the reader, as parse_json's local string does.
    const std::string& t_;
    std::size_t at_ = 0;
};

// Only the characters of `s` are lowered, so `tail` must be given in lower case; "CARD.MFD" then
// matches ".mfd".
bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

// At 16 bytes a block these are cards of 1024 and 4096 bytes.
bool valid_size(std::size_t blocks) {
    return blocks == 64 || blocks == 256;
}

std::string blocks_error(std::size_t n) {
    return "a dump holds 64 or 256 blocks, this one " + std::to_string(n);
}

// A dump of a size no card has is refused: `d` emptied, `why` saying so.
void refuse_odd_size(std::optional<MifareDump>& d, std::string& why) {
    if (d && !valid_size(d->blocks.size())) {
        why = blocks_error(d->blocks.size());
        d.reset();
    }
}

bool all_zero(const Bytes& b, std::size_t from, std::size_t n) {
    return std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n),
                       [](uint8_t x) { return x == 0; });
}

// Formats without a mark for a block not read write zeros; a zero trailer, which no card
// holds (its access bits contradict their complements), means the sector was not read.
void mark_unread_sectors(MifareDump& d) {
    for (int s = 0; s < sector_count(d.blocks.size()); ++s) {
        const auto t = static_cast<std::size_t>(trailer_block(s));
        // The tests run in this order so that a trailer outside the dump, or one already marked
        // unread, is never dereferenced. A single nonzero byte in the trailer keeps the sector.
        if (t >= d.blocks.size() || !d.blocks[t] || !all_zero(*d.blocks[t], 0, 16)) continue;
        // The data blocks go with the trailer: for sector 1, blocks 4 to 7 all lose their bytes,
        // since their zeros would otherwise pass for card contents.
        for (int b = first_block(s); b <= static_cast<int>(t); ++b)
            d.blocks[static_cast<std::size_t>(b)].reset();
    }
}

// Identifiers from block 0 for formats that keep only the memory: the serial is its first
// four bytes, the SAK and ATQA follow the check byte in the maker's usual layout. A card with
// a double-size serial number keeps bytes 0-2 and their cascade check (88 XOR them) at the
// start of block 0 and bytes 3-6 with their check at the start of block 1; its check bytes
// tell it apart, and its SAK and ATQA are not in its memory.
void identify_from_block0(MifareDump& d) {
    // Without block 0 the identity fields stay as they were.
    if (d.blocks.empty() || !d.blocks[0]) return;
    const Bytes& b = *d.blocks[0];
    const auto x = [](const Bytes& of, int n) {
        uint8_t v = 0;
        for (int i = 0; i < n; ++i) v = static_cast<uint8_t>(v ^ of[static_cast<std::size_t>(i)]);
        return v;
    };
    // The four-byte layout is tried first: if byte 4 is the XOR of bytes 0-3, the seven-byte one
    // is not considered. For a serial starting 04 A1 B2, byte 3 must be 88 ^ 04 ^ A1 ^ B2 = 9F.
    // Block 1 is tested for presence before its check is read.
    if (b[4] != x(b, 4) && b[3] == (0x88 ^ x(b, 3)) && d.blocks.size() > 1 && d.blocks[1] &&
        (*d.blocks[1])[4] == x(*d.blocks[1], 4)) {
        // Three bytes from block 0 and four from block 1 make the seven of the serial; the check
        // bytes between them are left out.
        d.serial = Bytes(b.begin(), b.begin() + 3);
        d.serial.insert(d.serial.end(), d.blocks[1]->begin(), d.blocks[1]->begin() + 4);
        return;
    }
    // Also the fallback when neither layout's check holds: the first four bytes are then taken as
    // the serial without an error.
    d.serial = Bytes(b.begin(), b.begin() + 4);
    d.sak = b[5];
    d.type = Bytes(b.begin() + 6, b.begin() + 8);
}

std::optional<MifareDump> parse_raw(const Bytes& file, std::string* error) {
    if (file.size() != 1024 && file.size() != 4096) {
        *error = "a raw dump holds 1024 or 4096 bytes, this one " + std::to_string(file.size());
        return std::nullopt;
    }
    MifareDump d;
    // The size test above makes the length a multiple of 16, so no slice passes the end; 1024
    // bytes give 64 blocks.
    for (std::size_t i = 0; i < file.size(); i += 16)
        d.blocks.push_back(Bytes(file.begin() + static_cast<long>(i),
                                 file.begin() + static_cast<long>(i + 16)));
    // Identity comes before marking. Were sector 0's trailer zero, marking would clear blocks 0
    // and 1, and a serial that the file does hold would be lost.
    identify_from_block0(d);
    mark_unread_sectors(d);
    return d;
}

// One block a line, 32 hex digits (either case); lines starting with '#' are comments; a
// last line may lack its newline, and carriage returns are allowed.
std::optional<MifareDump> parse_eml(const Bytes& file, std::string* error) {
    MifareDump d;
    // Counts comment lines too, so an error names the line as a text editor numbers it.
    std::size_t number = 0;
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = at;
        while (end < file.size() && file[end] != '\n') ++end;
        std::string line(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(end));
        // Steps over the newline. When the last line has none, this lands one past the size and
        // ends the loop; a newline at the very end adds no empty line.
        at = end + 1;
        ++number;
        // Must come before the length test, which would otherwise count 33 characters in a line
        // with a carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') continue;
        // An empty line is not skipped: its length is not 32, so it fails like any other bad line.
        const auto b = line.size() == 32 ? hex_bytes(line) : std::nullopt;
        if (!b) {
            *error = "line " + std::to_string(number) + " is not a block of 32 hex digits";
            return std::nullopt;
        }
        d.blocks.push_back(*b);
    }
    if (!valid_size(d.blocks.size())) {
        *error = blocks_error(d.blocks.size());
        return std::nullopt;
    }
    identify_from_block0(d);
    mark_unread_sectors(d);
    return d;
}

// A missing field, one that is no string and one with bad hex all give nullopt, and the callers
// then keep the default.
std::optional<Bytes> hex_field(const Json& j, const std::string& key) {
    const std::string* s = j.string(key);
    return s ? hex_bytes(*s) : std::nullopt;
}

// The identity fields may be missing, the block list may not. Null marks an unread block here, so
// zero trailers are kept as they stand and mark_unread_sectors is not called. The number of blocks
// is judged later, by refuse_odd_size.
std::optional<MifareDump> parse_kovax_json(const Json& j, std::string* error) {
    MifareDump d;
    if (auto b = hex_field(j, "serial")) d.serial = *b;
    if (auto b = hex_field(j, "type")) d.type = *b;
    if (auto b = hex_field(j, "sak"); b && b->size() == 1) d.sak = (*b)[0];
    const Json* blocks = j.get("blocks");
    if (!blocks || blocks->kind != Json::kArray) {
        *error = "the dump has no \"blocks\" list";
        return std::nullopt;
    }
    for (const Json& item : blocks->items) {
        if (item.kind == Json::kNull) {
            // The empty entry holds the place, so that later blocks keep their numbers.
            d.blocks.emplace_back();
            continue;
        }
        const auto b = item.kind == Json::kString ? hex_bytes(item.text) : std::nullopt;
        if (!b || b->size() != 16) {
            *error = "block " + std::to_string(d.blocks.size()) + " is not 32 hex digits";
            return std::nullopt;
        }
        d.blocks.push_back(*b);
    }
    // Without this list `known` stays empty, and known_keys goes by the trailers instead.
    if (const Json* known = j.get("keys_known"); known && known->kind == Json::kArray) {
        for (const Json& item : known->items) {
            if (item.kind != Json::kString ||
                item.text.find_first_not_of("AB") != std::string::npos) {
                *error = "\"keys_known\" holds \"A\", \"B\", \"AB\" or \"\" for each sector";
                return std::nullopt;
            }
            d.known.push_back({item.text.find('A') != std::string::npos,
                               item.text.find('B') != std::string::npos});
        }
        // The count is compared only for a size a card can have, 16 entries for 64 blocks; with
        // any other size the caller's complaint about the blocks is the more useful one.
        if (valid_size(d.blocks.size()) &&
            d.known.size() != static_cast<std::size_t>(sector_count(d.blocks.size()))) {
            *error = "\"keys_known\" has " + std::to_string(d.known.size()) +
                     " entries for " + std::to_string(sector_count(d.blocks.size())) + " sectors";
            return std::nullopt;
        }
    }
    return d;
}

// The proxmark3 client's dump: {"Created", "FileType": "mfc v2" (or "mfcard"), "Card": {UID,
// ATQA, SAK}, "blocks": {"0": hex, ...}, "SectorKeys": {"0": {KeyA, KeyB, ...}}}. A block
// lists every block (one not read is zeros); "SectorKeys" repeats the trailers' fields.
std::optional<MifareDump> parse_proxmark_json(const Json& j, std::string* error) {
    MifareDump d;
    const Json* card = j.get("Card");
    const Json* blocks = j.get("blocks");
    if (!card || card->kind != Json::kObject || !blocks || blocks->kind != Json::kObject) {
        *error = "not a proxmark3 dump (it needs its \"Card\" and \"blocks\" records)";
        return std::nullopt;
    }
    if (auto b = hex_field(*card, "UID")) d.serial = *b;
    if (auto b = hex_field(*card, "ATQA")) d.type = *b;
    if (auto b = hex_field(*card, "SAK"); b && b->size() == 1) d.sak = (*b)[0];
    std::size_t last = 0;
    // The JSON members are sorted as text, "10" before "2"; keying by number puts the blocks in
    // card order.
    std::map<std::size_t, Bytes> found;
    for (const auto& [key, item] : blocks->members) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(key.c_str(), &end, 10);
        const auto b = item.kind == Json::kString ? hex_bytes(item.text) : std::nullopt;
        // *end is nonzero when something follows the digits, as in "4x". The limit of 256 also
        // bounds the resize below.
        if (key.empty() || *end || n >= 256 || !b || b->size() != 16) {
            *error = "\"blocks\" entry \"" + key + "\" is not a block number with 32 hex digits";
            return std::nullopt;
        }
        found[n] = *b;
        last = std::max<std::size_t>(last, n);
    }
    // The client writes every block of the card, so a short or gapped list is no dump.
    if (found.empty() || !valid_size(last + 1) || found.size() != last + 1) {
        *error = "a proxmark3 dump holds blocks 0 to 63 or 0 to 255, this one " +
                 std::to_string(found.size()) + " blocks" +
                 (found.empty() ? "" : " numbered up to " + std::to_string(last));
        return std::nullopt;
    }
    // The numbers now run from 0 to `last` without a gap, so each slot gets its bytes: a last
    // block of 63 makes 64.
    d.blocks.resize(last + 1);
    for (auto& [n, b] : found) d.blocks[n] = b;
    mark_unread_sectors(d);
    return d;
}

std::optional<MifareDump> parse_json(const Bytes& file, bool proxmark_only, std::string* error,
                                     DumpFormat* found) {
    const std::string text(file.begin(), file.end());
    const auto j = JsonReader(text).read();
    if (!j || j->kind != Json::kObject) {
        *error = "not valid JSON";
        return std::nullopt;
    }
    const std::string* format = j->string("format");
    // With `proxmark_only` a kovax dump goes on to the next test, and parse_proxmark_json refuses
    // its "blocks" list, which is no object.
    if (format && *format == kFormat && !proxmark_only) {
        *found = DumpFormat::kKovaxJson;
        return parse_kovax_json(*j, error);
    }
    // Either record is enough to choose this parser, so that its error can say that both are
    // needed.
    if (j->get("Card") || j->get("blocks")) {
        *found = DumpFormat::kProxmarkJson;
        return parse_proxmark_json(*j, error);
    }
    *error = "not a kovax MIFARE dump (\"format\": \"" + std::string(kFormat) +
             "\") nor a proxmark3 dump (\"Card\" and \"blocks\")";
    return std::nullopt;
}

// Goes by the first character that is not white space. Only '{' counts, since parse_json accepts
// nothing but an object at the top.
bool looks_like_json(const Bytes& file) {
    for (const uint8_t c : file) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '{';
    }
    return false;
}

// The test for 33 bytes comes before file[32] is read: 32 digits and a line end. The largest card
// with two-character line ends takes 256 * 34 = 8704 bytes, well below the limit. A file that
// opens with a '#' line is not recognised here and needs its .eml name.
bool looks_like_eml(const Bytes& file) {
    return !file.empty() && file.size() < 20000 && hex_digit(static_cast<char>(file[0])) >= 0 &&
           file.size() >= 33 && (file[32] == '\n' || file[32] == '\r');
}

}  // namespace

// Matches exactly, lower case only. The words must stay the same as dump_format_name's.
std::optional<DumpFormat> dump_format_named(const std::string& name) {
    if (name == "kovax") return DumpFormat::kKovaxJson;
    if (name == "raw") return DumpFormat::kRaw;
    if (name == "eml") return DumpFormat::kEml;
    if (name == "proxmark3") return DumpFormat::kProxmarkJson;
    return std::nullopt;
}

const char* dump_format_name(DumpFormat format) {
    switch (format) {
        case DumpFormat::kKovaxJson: return "kovax";
        case DumpFormat::kRaw: return "raw";
        case DumpFormat::kEml: return "eml";
        case DumpFormat::kProxmarkJson: return "proxmark3";
    }
    return "raw";
}

// A .json name stands for kovax's format when writing; when reading, parse_dump takes it as either
// JSON format and lets the contents decide.
std::optional<DumpFormat> format_named_by(const std::string& path) {
    if (ends_with(path, ".mfd") || ends_with(path, ".bin") || ends_with(path, ".dump"))
        return DumpFormat::kRaw;
    if (ends_with(path, ".eml")) return DumpFormat::kEml;
    if (ends_with(path, ".json")) return DumpFormat::kKovaxJson;
    return std::nullopt;
}

DumpFormat dump_format_for(const std::string& path) {
    return format_named_by(path).value_or(DumpFormat::kRaw);
}

// Only kovax's JSON keeps an unread block apart from a block of zeros. Raw and .eml have no place
// for the serial, type, SAK or known keys beyond what the blocks themselves hold.
Bytes write_dump(const MifareDump& dump, DumpFormat format) {
    std::string out;
    switch (format) {
        case DumpFormat::kRaw: {
            Bytes raw;
            for (const auto& b : dump.blocks) {
                if (b)
                    raw.insert(raw.end(), b->begin(), b->end());
                else
                    raw.insert(raw.end(), 16, 0);
            }
            return raw;
        }
        case DumpFormat::kEml:
            for (const auto& b : dump.blocks) out += (b ? hex_text(*b) : std::string(32, '0')) + "\n";
            break;
        case DumpFormat::kKovaxJson:
            // One block per line, so that dumps read and compare well as text.
            out = "{\n  \"format\": \"" + std::string(kFormat) + "\",\n";
            out += "  \"serial\": \"" + hex_text(dump.serial) + "\",\n";
            out += "  \"type\": \"" + hex_text(dump.type) + "\",\n";
            out += "  \"sak\": \"" + hex_text(&dump.sak, 1) + "\",\n";
            // In bytes, 64 * 16 = 1024 for the smaller card. parse_kovax_json does not read it
            // back.
            out += "  \"size\": " + std::to_string(dump.blocks.size() * 16) + ",\n";
            out += "  \"blocks\": [\n";
            for (std::size_t i = 0; i < dump.blocks.size(); ++i) {
                out += dump.blocks[i] ? "    \"" + hex_text(*dump.blocks[i]) + "\"" : "    null";
                out += i + 1 < dump.blocks.size() ? ",\n" : "\n";
            }
            out += "  ]";
            // Left out when empty: an empty list would be read back as 0 entries against 16 or
            // more sectors and refused.
            if (!dump.known.empty()) {
                out += ",\n  \"keys_known\": [";
                for (std::size_t i = 0; i < dump.known.size(); ++i)
                    out += std::string(i ? ", " : "") + "\"" + (dump.known[i].a ? "A" : "") +
                           (dump.known[i].b ? "B" : "") + "\"";
                out += "]";
            }
            out += "\n}\n";
            break;
        case DumpFormat::kProxmarkJson: {
            out = "{\n  \"Created\": \"kovax\",\n  \"FileType\": \"mfc v2\",\n  \"Card\": {\n";
            out += "    \"UID\": \"" + hex_text(dump.serial) + "\",\n";
            out += "    \"ATQA\": \"" + hex_text(dump.type) + "\",\n";
            out += "    \"SAK\": \"" + hex_text(&dump.sak, 1) + "\"\n  },\n  \"blocks\": {";
            // Every block, as the client writes them: one not read is zeros.
            const Bytes zeros(16, 0);
            for (std::size_t i = 0; i < dump.blocks.size(); ++i)
                out += std::string(i ? ",\n" : "\n") + "    \"" + std::to_string(i) + "\": \"" +
                       hex_text(dump.blocks[i] ? *dump.blocks[i] : zeros) + "\"";
            out += "\n  },\n  \"SectorKeys\": {";
            for (int s = 0; s < sector_count(dump.blocks.size()); ++s) {
                const auto& stored = dump.blocks[static_cast<std::size_t>(trailer_block(s))];
                // A trailer is key A in bytes 0-5, access bytes in 6-9 and key B in 10-15. The
                // reference binds to the stored block or to `zeros`, both of which outlive it.
                const Bytes& t = stored ? *stored : zeros;
                out += std::string(s ? ",\n" : "\n") + "    \"" + std::to_string(s) +
                       "\": {\n      \"KeyA\": \"" + hex_text(t.data(), 6) +
                       "\",\n      \"KeyB\": \"" + hex_text(t.data() + 10, 6) +
                       "\",\n      \"AccessConditions\": \"" + hex_text(t.data() + 6, 4) +
                       "\"\n    }";
            }
            out += "\n  }\n}\n";
            break;
        }
    }
    return Bytes(out.begin(), out.end());
}

// The name decides first, and a raw or .eml name is final: the contents are not consulted for
// another format. Otherwise JSON is tried, then .eml, then raw. *error is written only on failure
// and *format only on success, where a null `format` is allowed.
std::optional<MifareDump> parse_dump(const Bytes& file, const std::string& path,
                                     std::string* error, DumpFormat* format) {
    std::optional<MifareDump> d;
    std::string why;
    DumpFormat found = DumpFormat::kRaw;
    const auto named = format_named_by(path);
    if (named == DumpFormat::kRaw) {
        d = parse_raw(file, &why);
        if (!d) why = "not a raw dump: " + why;
    } else if (named == DumpFormat::kEml) {
        found = DumpFormat::kEml;
        d = parse_eml(file, &why);
        if (!d) why = "not a proxmark3 .eml dump: " + why;
    } else if (named == DumpFormat::kKovaxJson || looks_like_json(file)) {
        d = parse_json(file, false, &why, &found);
    } else if (looks_like_eml(file)) {
        found = DumpFormat::kEml;
        d = parse_eml(file, &why);
        if (!d) why = "not a proxmark3 .eml dump: " + why;
    } else {
        // The last resort, where the file's size alone decides.
        d = parse_raw(file, &why);
    }
    // Needed for kovax's JSON, whose parser lets any number of blocks through. A dump that has
    // already failed keeps its own reason.
    refuse_odd_size(d, why);
    if (!d) *error = why;
    if (d && format) *format = found;
    return d;
}

// Holds the file to the format asked for, where parse_dump would look for one that fits.
std::optional<MifareDump> parse_dump_as(const Bytes& file, DumpFormat format,
                                        std::string* error) {
    std::optional<MifareDump> d;
    std::string why;
    DumpFormat found = format;
    switch (format) {
        case DumpFormat::kRaw: d = parse_raw(file, &why); break;
        case DumpFormat::kEml: d = parse_eml(file, &why); break;
        case DumpFormat::kKovaxJson:
        case DumpFormat::kProxmarkJson:
            d = parse_json(file, format == DumpFormat::kProxmarkJson, &why, &found);
            // Asked for kovax's JSON, parse_json still accepts a proxmark3 dump; `found` shows it,
            // and the dump is dropped although it was read well.
            if (d && found != format) {
                why = "a proxmark3 dump, not kovax's JSON";
                d.reset();
            }
            break;
    }
    refuse_odd_size(d, why);
    if (!d) *error = std::string("not a ") + dump_format_name(format) + " dump: " + why;
    return d;
}

// Gives `to` back what a format without room for it lost, taking all identity fields and the known
// keys from `from`, even where they are empty.
void keep_identity(const MifareDump& from, MifareDump& to) {
    to.serial = from.serial;
    to.type = from.type;
    to.sak = from.sak;
    to.known = from.known;
    // An unread block of `from` is written as zeros by most formats, so zeros at that place in
    // `to` become unread again. Any other bytes there are left as data.
    const Bytes zeros(16, 0);
    for (std::size_t i = 0; i < to.blocks.size() && i < from.blocks.size(); ++i)
        if (!from.blocks[i] && to.blocks[i] == zeros) to.blocks[i].reset();
}

// The dump's own list has the last word; the trailer is asked only for a sector beyond its end.
KnownKeys known_keys(const MifareDump& dump, int sector) {
    if (static_cast<std::size_t>(sector) < dump.known.size())
        return dump.known[static_cast<std::size_t>(sector)];
    const auto t = static_cast<std::size_t>(trailer_block(sector));
    if (t >= dump.blocks.size() || !dump.blocks[t]) return {};
    // A field of six zero bytes counts as a key not known, because a card gives zeros in place of
    // a key it will not show.
    return {!all_zero(*dump.blocks[t], 0, 6), !all_zero(*dump.blocks[t], 10, 6)};
}

bool access_bits_valid(const Bytes& trailer) {
    if (trailer.size() != 16) return false;
    const unsigned b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
    // byte 6: ~C2 (high) ~C1 (low); byte 7: C1 (high) ~C3 (low); byte 8: C3 (high) C2 (low).
    const unsigned c1 = b7 >> 4, c2 = b8 & 15, c3 = b8 >> 4;
    // Each group of four bits is stored once plain and once inverted, and both must agree. In FF
    // 07 80, C1 is 0 against ~F, C2 is 0 against ~F, and C3 is 8 against ~7. An all-zero trailer
    // fails, as ~0 is F.
    return (~b6 & 15) == c1 && ((~b6 >> 4) & 15) == c2 && (~b7 & 15) == c3;
}

std::optional<Bytes> read_file(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    Bytes out;
    constexpr std::size_t kMaxDump = 1 << 20;  // far beyond any dump: a device is not read on
    for (;;) {
        uint8_t chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal cut the call short before any data came, so it is simply made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
        // Tested after each chunk, so at most 65536 bytes beyond the limit are held before reading
        // stops.
        if (out.size() > kMaxDump) {
            *error = "too large for a dump";
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return out;
}

namespace {

// A new file beside `path` (in its folder, mode 0600) that will be renamed over it; -1 with
// the system's reason in *error, also when `path` is a folder.
int temp_beside(const std::string& path, std::string& temp, std::string* error) {
    // The new file shares the target's folder because rename() cannot cross file systems.
    // "cards/a.mfd" gives "cards/.kovax-XXXXXX", and a bare "a.mfd" gives "./.kovax-XXXXXX".
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    temp = folder + (folder.back() == '/' ? "" : "/") + ".kovax-XXXXXX";
    struct stat st {};
    // lstat() does not follow links, so a link to a folder is not refused here. A failing lstat()
    // is no error either: the target may not exist yet.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = std::strerror(EISDIR);
        return -1;
    }
    // mkstemp() puts the real name in place of the X's inside `temp` itself, which is how the
    // caller learns what to rename or remove.
    const int fd = mkstemp(temp.data());
    if (fd < 0) *error = std::strerror(errno);
    return fd;
}

}  // namespace

// The bytes go to a temporary file that takes the target's name only when complete. A failure at
// any step before that leaves the old file as it was, and the temporary one is removed.
bool write_file_replacing(const std::string& path, const Bytes& bytes, std::string* error,
                          unsigned mode) {
    std::string temp;
    const int fd = temp_beside(path, temp, error);  // mode 0600, whatever the target's was
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write moves `done` on and the loop goes on with the rest. A write of 0 bytes
        // counts as failed, which keeps the loop from turning forever.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Kept at once, since later calls may overwrite errno; it matters only when `ok` is already
    // false.
    int saved = errno;
    if (ok && mode != 0600) {
        std::error_code ec;
        std::filesystem::permissions(temp, static_cast<std::filesystem::perms>(mode & 07777), ec);
        if (ec) ok = false, saved = ec.value();
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // a file with missing contents.
    if (ok && fsync(fd) != 0) ok = false, saved = errno;
    // Closes after a failure too, but then keeps the earlier reason.
    if (::close(fd) != 0 && ok) ok = false, saved = errno;
    // rename() replaces a symlink at the target itself, never the file it points to.
    if (ok && !replace_file(temp, path)) ok = false, saved = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        *error = std::strerror(saved ? saved : EIO);
    }
    return ok;
}

// Tests whether a file can be made in the folder, which is what replacing needs; the permissions
// of an existing target do not enter into it. The target stays untouched, and a later write can
// still fail, for instance on a full disk.
bool can_write_replacing(const std::string& path, std::string* error) {
    std::string temp;
    const int fd = temp_beside(path, temp, error);  // the write's first step, undone at once
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

}  // namespace kq::dumps
