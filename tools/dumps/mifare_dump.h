// MIFARE Classic card dumps in the formats other tools use, read and written by kovax and
// read by kovax-sim: kovax's own JSON, raw memory (.mfd / .bin, the libnfc utilities'
// layout), the proxmark3 client's .eml text and its JSON dump. Pure code: no reader, no I/O
// beyond the file helpers at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kq::tool {

using Bytes = std::vector<uint8_t>;

struct MifareDump {
    Bytes serial;                              // as the anticollision gives it (as in block 0)
    Bytes type;                                // the ATQA in the order it arrives: 04 00 for a 1K
    uint8_t sak = 0;                           // the select reply
    std::vector<std::optional<Bytes>> blocks;  // 64 or 256 blocks of 16 bytes
};

// Physical sectors and blocks of a 1K (16 sectors of 4 blocks) or 4K card (32 of 4, then 8 of
// 16).
inline int sector_count(std::size_t blocks) {
    return blocks == 256 ? 40 : 16;
}
inline int first_block(int sector) {
    return sector < 32 ? 4 * sector : 128 + 16 * (sector - 32);
}
inline int blocks_in(int sector) {
    return sector < 32 ? 4 : 16;
}
inline int sector_of(int block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}
inline bool is_trailer(int block) {
    return block == first_block(sector_of(block)) + blocks_in(sector_of(block)) - 1;
}
// The library numbers sectors as groups of four blocks (sector s = blocks 4s to 4s + 3), so
// the physical sector p >= 32 of a 4K card, which starts at block 128 + 16 (p - 32), is its
// sector 32 + 4 (p - 32), and that sector's trailer is the library's group 32 + 4 (p - 32) + 3.
inline int library_sector(int physical) {
    return physical < 32 ? physical : 32 + 4 * (physical - 32);
}
inline int library_trailer_sector(int physical) {
    return physical < 32 ? physical : library_sector(physical) + 3;
}

enum class DumpFormat { kKovaxJson, kRaw, kEml, kProxmarkJson };

// "kovax", "raw", "eml", "proxmark3"; nullopt for another name.
std::optional<DumpFormat> dump_format_named(const std::string& name);
const char* dump_format_name(DumpFormat format);
// The format a file name asks for: .mfd, .bin, .dump raw; .eml the proxmark3 text dump; .json
// kovax's JSON (the proxmark3 JSON only when asked for by name); any other name raw.
DumpFormat dump_format_for(const std::string& path);

// The file's bytes in `format` (blocks not read: zeros, or null in kovax's JSON).
Bytes write_dump(const MifareDump& dump, DumpFormat format);
// Reads a dump: the format its name asks for, checked against the content (a .json file may
// be either JSON format); a name without a known extension is recognised by content alone.
// nullopt with *error when the content is not a dump of that format.
std::optional<MifareDump> parse_dump(const Bytes& file, const std::string& path,
                                     std::string* error);

// Reads a file whole; nullopt with the system's reason in *error.
std::optional<Bytes> read_file(const std::string& path, std::string* error);
// Writes a file as a whole or not at all: a new file (mode 0600: dumps hold keys) in the
// target's folder, renamed over the target, so that no symlink is followed and no
// half-written file is left behind. false with the system's reason in *error.
bool write_file_replacing(const std::string& path, const Bytes& bytes, std::string* error);
// Moves `from` over `to` in one step, replacing a file there (rename(2) on POSIX; Windows'
// rename refuses an existing target). false with errno set.
bool replace_file(const std::string& from, const std::string& to);

}  // namespace kq::tool
