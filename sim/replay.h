// kovax-sim --replay: the reader answers each command with the reply a capture file holds for
// it, in order, and stops answering at the first command that differs from the captured one.
// The capture file is read here on its own (apart from the library's writer), so that a
// mistake in one is not mirrored in the other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "reader.h"

namespace kq::sim {

struct CapturedExchange {
    uint8_t code = 0;
    Bytes payload;  // key bytes as the capture holds them (0 where masked)
    bool has_reply = false;
    Reply reply;
};

// The exchanges of one link kind (serial, or HID with `hid`) of a pcapng capture file, in
// the file's order: each command with the first reply after it whose check is right (or
// whose key bytes were masked). False, with `error` set, when the file is not such a capture.
bool read_capture(std::span<const uint8_t> file, bool hid, std::vector<CapturedExchange>& out,
                  std::string& error);

class Replay {
  public:
    explicit Replay(std::vector<CapturedExchange> exchanges) : exchanges_(std::move(exchanges)) {}
    // Every command code of `reader` is answered from the capture from now on.
    void install(Reader& reader);
    // Writes what went wrong (nothing when every captured command came as captured) and
    // returns the exit code: 0, or 1 after a divergence or with captured commands never asked.
    int finish(std::FILE* err) const;

  private:
    Reply answer(Reader& reader, uint8_t code, std::span<const uint8_t> payload);
    void stop(Reader& reader);
    std::vector<CapturedExchange> exchanges_;
    std::size_t next_ = 0;
    bool diverged_ = false;
    bool stopped_ = false;
};

}  // namespace kq::sim
