// The ISO 7816-4 file system and command processing shared by the simulated CPU cards.
#include "iso7816_files.h"

#include <algorithm>

namespace kq::sim {

namespace {
// Answers ISO 7816-4 command APDUs from a small in-memory file tree. The command processor checks
// the header and lengths, then hands over to one handler per instruction, and each reply ends in a
// two-byte status word, high byte first. Selection sets the current directory and file, which
// reads and updates then work on, so a file must be selected first. PIN-protected files also need
// a successful verification since the last reset.
Bytes sw(uint16_t word) {
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

Bytes with_sw(Bytes data, uint16_t word) {
    data.push_back(static_cast<uint8_t>(word >> 8));
    data.push_back(static_cast<uint8_t>(word));
    return data;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
}  // namespace

// The second field is the parent's index in files, not its file ID, so the order of these calls
// matters: the last two files name index 2, the directory 0x1001.
Iso7816Files::Iso7816Files() {
    files.push_back({0x3F00, -1, true, {}, {}, false});
    files.push_back({0x2F00, 0, false, {}, text("KQ-SIM CPU CARD"), false});
    files.push_back({0x1001, 0, true, Bytes(std::begin(kAid), std::end(kAid)), {}, false});
    Bytes purse(32, 0);
    const Bytes hello = text("HELLO FROM EF 0015");
    std::copy(hello.begin(), hello.end(), purse.begin());
    files.push_back({0x0015, 2, false, {}, purse, false});
    files.push_back({0x0016, 2, false, {}, Bytes(16, 0x5A), true});
}

// The PIN try counter is left alone, so failed tries still count after a reset.
void Iso7816Files::reset() {
    current_df = 0;
    current_ef = -1;
    pin_ok = false;
}

CardFile* Iso7816Files::find(uint16_t fid) {
    for (auto& f : files)
        if (f.fid == fid) return &f;
    return nullptr;
}

Bytes Iso7816Files::process(std::span<const uint8_t> apdu) {
    if (apdu.size() < 4) return sw(0x6700);
    const uint8_t cla = apdu[0], ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
    if ((cla & 0xF0) != 0x00) return sw(0x6E00);
    // Case 1: header only; case 2: Le; case 3: Lc data; case 4: Lc data Le.
    std::span<const uint8_t> data;
    std::size_t le = 0;
    bool has_le = false;
    if (apdu.size() == 5) {
        // An Le byte of 0 asks for 256 bytes.
        le = apdu[4] ? apdu[4] : 256;
        has_le = true;
    } else if (apdu.size() > 5) {
        const std::size_t lc = apdu[4];
        // The total must be exactly 5 + Lc, or 6 + Lc with a trailing Le: for Lc = 2, 7 or 8
        // bytes. An Lc of 0 with more bytes after it is refused.
        if (lc == 0 || apdu.size() < 5 + lc || apdu.size() > 6 + lc) return sw(0x6700);
        data = apdu.subspan(5, lc);
        if (apdu.size() == 6 + lc) {
            le = apdu[5 + lc] ? apdu[5 + lc] : 256;
            has_le = true;
        }
    }
    const uint16_t offset = static_cast<uint16_t>(p1 << 8 | p2);
    switch (ins) {
        case 0xA4:
            return select(p1, p2, data);
        case 0xB0:
            if (p1 & 0x80) return sw(0x6A81);  // short file IDs are not supported
            return read_binary(offset, has_le ? le : 256);
        case 0xD6:
            if (p1 & 0x80) return sw(0x6A81);
            if (data.empty()) return sw(0x6700);
            return update_binary(offset, data);
        case 0x20:
            if (p1 != 0x00 || p2 != 0x01) return sw(0x6B00);
            return verify(data);
        case 0x84:
            if (p1 != 0 || p2 != 0) return sw(0x6B00);
            // Without Le the length passed is 0, which get_challenge refuses with 6700.
            return get_challenge(has_le ? le : 0);
        default:
            return sw(0x6D00);
    }
}

Bytes Iso7816Files::select(uint8_t p1, uint8_t p2, std::span<const uint8_t> data) {
    int found = -1;
    if (p1 == 0x00) {  // by file ID: the MF, or a file in the current directory
        if (data.size() != 2) return sw(0x6700);
        const uint16_t fid = static_cast<uint16_t>(data[0] << 8 | data[1]);
        // The root is reachable from anywhere, other files only from their parent, and the current
        // directory can select itself. With 0x1001 current, 0x0015 is found but 0x2F00 gives 6A82.
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& f = files[i];
            if (f.fid == fid &&
                (f.parent < 0 || f.parent == current_df || static_cast<int>(i) == current_df))
                found = static_cast<int>(i);
        }
    } else if (p1 == 0x04) {  // by application ID
        // The whole application ID must match; a shortened one finds nothing.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].directory && !files[i].aid.empty() &&
                std::equal(files[i].aid.begin(), files[i].aid.end(), data.begin(), data.end()))
                found = static_cast<int>(i);
    } else {
        return sw(0x6A86);
    }
    if (found < 0) return sw(0x6A82);
    const CardFile& f = files[found];
    if (f.directory) {
        // Entering a directory drops the current file, so a read straight afterwards gives 6986.
        current_df = found;
        current_ef = -1;
    } else {
        current_ef = found;
    }
    // The bare status is returned when P2 asks for no response data or the file has no application
    // ID.
    if ((p2 & 0x0C) == 0x0C || f.aid.empty()) return sw(0x9000);
    // FCI with the application's name.
    Bytes fci = {0x6F, static_cast<uint8_t>(f.aid.size() + 2), 0x84,
                 static_cast<uint8_t>(f.aid.size())};
    fci.insert(fci.end(), f.aid.begin(), f.aid.end());
    return with_sw(fci, 0x9000);
}

Bytes Iso7816Files::read_binary(uint16_t offset, std::size_t le) {
    if (current_ef < 0) return sw(0x6986);
    const CardFile& f = files[current_ef];
    if (f.needs_pin && !pin_ok) return sw(0x6982);
    // An offset equal to the file size passes and yields no data with 6282. In a 32-byte file,
    // offset 30 with Le 4 returns two bytes and 6282.
    if (offset > f.data.size()) return sw(0x6B00);
    const std::size_t n = std::min(le, f.data.size() - offset);
    Bytes out(f.data.begin() + offset, f.data.begin() + offset + n);
    return with_sw(out, n < le ? 0x6282 : 0x9000);  // 6282: end of file before Le bytes
}

Bytes Iso7816Files::update_binary(uint16_t offset, std::span<const uint8_t> data) {
    if (current_ef < 0) return sw(0x6986);
    CardFile& f = files[current_ef];
    if (f.needs_pin && !pin_ok) return sw(0x6982);
    // The write must fit completely, as files never grow: three bytes at offset 30 of a 32-byte
    // file are refused and nothing changes.
    if (offset + data.size() > f.data.size()) return sw(0x6B00);
    std::copy(data.begin(), data.end(), f.data.begin() + offset);
    return sw(0x9000);
}

Bytes Iso7816Files::verify(std::span<const uint8_t> pin) {
    // Once the tries are used up, even the right PIN is refused.
    if (pin_tries == 0) return sw(0x6983);
    if (std::equal(pin.begin(), pin.end(), std::begin(kPin), std::end(kPin))) {
        pin_ok = true;
        pin_tries = 3;
        return sw(0x9000);
    }
    // A wrong PIN also withdraws an earlier successful verification.
    pin_ok = false;
    --pin_tries;
    // The low digit carries the tries left: a miss with 3 remaining answers 63C2.
    return sw(static_cast<uint16_t>(0x63C0 | pin_tries));
}

Bytes Iso7816Files::get_challenge(std::size_t le) {
    if (le != 4 && le != 8) return sw(0x6700);
    Bytes out;
    for (std::size_t i = 0; i < le; ++i) {
        // The seed carries over between calls, so each challenge continues the sequence. Bits 16
        // to 23 are used because the low bits of such a generator repeat quickly.
        challenge_seed = challenge_seed * 1103515245u + 12345u;
        out.push_back(static_cast<uint8_t>(challenge_seed >> 16));
    }
    return with_sw(out, 0x9000);
}

}  // namespace kq::sim
