// MIFARE keys as kovax takes them: 12 hex digits on the command line or a line of a key
// file; a malformed key is shown with its hex digits masked, as --trace masks key bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kq::tool {

using Key = std::array<uint8_t, 6>;

inline constexpr Key kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Key text for a message: every hex digit masked, so that what is wrong (a stray character,
// a wrong length) shows and the key does not.
std::string masked_key_text(const std::string& text);
// 12 hex digits (spaces, colons or dashes between bytes allowed); a usage error naming
// `what` and showing the text masked otherwise.
Key parse_key(const std::string& text, const std::string& what);
// The keys of a key file: as text, one key a line, blank lines and '#' comments skipped, a
// malformed line a usage error naming PATH:LINE with the line masked; a file with bytes
// that are no text is binary: 6 bytes a key (the proxmark3 client's key files), or a raw
// 1K or 4K dump whose trailers give their keys A and B (as nfc-mfclassic takes one).
// Nothing of a malformed file is shown but masked text.
std::vector<Key> parse_key_file(const std::string& text, const std::string& path);

}  // namespace kq::tool
