// MIFARE Classic card dumps as kovax writes and reads them: raw memory (.mfd, 1024 or 4096
// bytes, block after block) and JSON (the blocks as hex text, null for a block not read).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kovax.h"

namespace kq::tool {

struct MifareDump {
    Bytes serial;                              // as the anticollision gave it
    Bytes type;                                // the request's card type bytes
    uint8_t sak = 0;                           // the select reply
    std::vector<std::optional<Bytes>> blocks;  // 64 or 256 blocks of 16 bytes
};

// Sectors and blocks of a 1K (16 sectors of 4 blocks) or 4K card (32 of 4, then 8 of 16).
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

std::string dump_to_json(const MifareDump& dump);
Bytes dump_to_raw(const MifareDump& dump);  // blocks not read are zeros
// Reads either form (JSON when the text begins with '{'); nullopt with *error otherwise.
std::optional<MifareDump> parse_dump(const Bytes& file, std::string* error);
// Reads a file whole; nullopt when it cannot be read.
std::optional<Bytes> read_file(const std::string& path);

}  // namespace kq::tool
