// MIFARE Classic card dumps in the formats other tools use, read and written by kovax and
// loaded and saved by kovax-sim: kovax's own JSON, raw memory (.mfd / .bin, the libnfc utilities'
// layout), the proxmark3 client's .eml text and its JSON dump. Pure code: no reader, no I/O
// beyond the file helpers at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kq::dumps {

using Bytes = std::vector<uint8_t>;

// Which of a sector's keys the dump knows: the keys that opened the sector when it was read.
struct KnownKeys {
    bool a = false;
    bool b = false;
};

struct MifareDump {
    Bytes serial;                              // the whole serial number: 4 or 7 bytes
    Bytes type;                                // the ATQA in the order it arrives: 04 00 for a 1K
    uint8_t sak = 0;                           // the select reply
    std::vector<std::optional<Bytes>> blocks;  // 64 or 256 blocks of 16 bytes
    // One entry a sector when the file records it (kovax's JSON); empty otherwise.
    std::vector<KnownKeys> known;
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
inline int trailer_block(int sector) {
    return first_block(sector) + blocks_in(sector) - 1;
}
inline bool is_trailer(int block) {
    return block == trailer_block(sector_of(block));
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

// The keys of `sector` that the dump's trailer holds for real. Where the file records them,
// that record; otherwise a key field of twelve zeros, which is what a card hands back in
// place of a key it does not show, counts as unknown.
KnownKeys known_keys(const MifareDump& dump, int sector);

// Whether a trailer's access bits are consistent (each of C1 C2 C3 stored with its
// complement): a trailer that fails this check locks its sector for good when written.
bool access_bits_valid(const Bytes& trailer);

enum class DumpFormat { kKovaxJson, kRaw, kEml, kProxmarkJson };

// "kovax", "raw", "eml", "proxmark3"; nullopt for another name.
std::optional<DumpFormat> dump_format_named(const std::string& name);
const char* dump_format_name(DumpFormat format);
// The format a file name asks for: .mfd, .bin, .dump raw; .eml the proxmark3 text dump; .json
// kovax's JSON (the proxmark3 JSON only when asked for by name); nullopt for any other name.
std::optional<DumpFormat> format_named_by(const std::string& path);
// format_named_by, with any other name raw.
DumpFormat dump_format_for(const std::string& path);

// The file's bytes in `format`. Blocks not read are null in kovax's JSON and zeros in the
// other formats, where a sector whose trailer is all zeros (access bits no card accepts)
// reads back as a sector not read.
Bytes write_dump(const MifareDump& dump, DumpFormat format);
// Reads a dump: the format its name asks for, checked against the content (a .json file may
// be either JSON format); a name without a known extension is recognised by content alone.
// nullopt with *error when the content is not a dump of that format; *format (when given)
// is the format the content was read as.
std::optional<MifareDump> parse_dump(const Bytes& file, const std::string& path,
                                     std::string* error, DumpFormat* format = nullptr);
// Reads a dump in the one format `format` (restore --format), checked against the content.
std::optional<MifareDump> parse_dump_as(const Bytes& file, DumpFormat format,
                                        std::string* error);
// What a card's memory does not hold, taken from the dump it was loaded from: the serial
// number, type and SAK, the known keys, and the blocks not read that are still zero.
void keep_identity(const MifareDump& from, MifareDump& to);

// Reads a file whole; nullopt with the system's reason in *error.
std::optional<Bytes> read_file(const std::string& path, std::string* error);
// Writes a file as a whole or not at all: a new file (mode 0600 unless given: dumps hold
// keys) in the target's folder, renamed over the target, so that no symlink is followed and
// no half-written file is left behind. false with the system's reason in *error.
bool write_file_replacing(const std::string& path, const Bytes& bytes, std::string* error,
                          unsigned mode = 0600);
// Whether write_file_replacing could write `path`: its folder takes new files and the path
// is no folder. false with the system's reason in *error. Nothing is left behind.
bool can_write_replacing(const std::string& path, std::string* error);
// Moves `from` over `to` in one step, replacing a file there (rename(2) on POSIX; Windows'
// rename refuses an existing target). false with errno set.
bool replace_file(const std::string& from, const std::string& to);

}  // namespace kq::dumps
