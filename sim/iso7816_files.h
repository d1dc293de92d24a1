// A small ISO 7816-4 file system and the APDUs it answers: SELECT by file ID and by
// application ID, READ BINARY, UPDATE BINARY, VERIFY and GET CHALLENGE, with real status words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kq::sim {

using Bytes = std::vector<uint8_t>;

struct CardFile {
    uint16_t fid = 0;
    int parent = -1;  // index of the directory holding it; -1 for the MF
    bool directory = false;
    Bytes aid;               // application ID of a directory (empty when it has none)
    Bytes data;              // contents of an elementary file
    bool needs_pin = false;  // read and update only after a correct VERIFY
};

class Iso7816Files {
  public:
    // MF 3F00 with EF 2F00; an application (DF 1001, AID kAid) with EF 0015 (open) and
    // EF 0016 (behind the PIN kPin).
    Iso7816Files();

    static constexpr uint8_t kAid[] = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
    static constexpr uint8_t kPin[] = {0x12, 0x34};

    // Processes one command APDU and returns the response APDU (data, SW1, SW2).
    Bytes process(std::span<const uint8_t> apdu);
    // Back to the state after reset: MF selected, PIN not presented.
    void reset();

    CardFile* find(uint16_t fid);
    std::vector<CardFile> files;
    int current_df = 0;
    int current_ef = -1;
    bool pin_ok = false;
    int pin_tries = 3;
    uint32_t challenge_seed = 0x1234567;

  private:
    Bytes select(uint8_t p1, uint8_t p2, std::span<const uint8_t> data);
    Bytes read_binary(uint16_t offset, std::size_t le);
    Bytes update_binary(uint16_t offset, std::span<const uint8_t> data);
    Bytes verify(std::span<const uint8_t> pin);
    Bytes get_challenge(std::size_t le);
};

}  // namespace kq::sim
