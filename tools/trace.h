// kovax --trace: every frame in hex on standard error with the command's name, and key bytes
// masked unless --show-keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kq::tool {

// The name of a command frame: the export(s) that send it; for the ISO 15693 and I-CODE
// exchanges the sub-function in the payload's first byte names it.
std::string command_name(uint8_t code, std::span<const uint8_t> payload);

// One trace line each, without the newline.
std::string format_command(uint8_t code, std::span<const uint8_t> payload, bool show_keys);
std::string format_reply(uint8_t code, std::span<const uint8_t> command_payload, int status,
                         std::span<const uint8_t> data, bool show_keys);

// Installs the link's observers, which write the lines to standard error.
void start_trace(bool show_keys);
void stop_trace();

}  // namespace kq::tool
