// A scripted serial reader on a pseudo-terminal, served by a thread of the test: it answers
// status queries as a reader does, and after a given number of them sends its reply at a pace
// of its own (one byte at a time with a pause between), so that tests see how the library's
// real POSIX port code meets a line that drips.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kq::test {

class PtyReader {
  public:
    struct Script {
        int answered = 2;           // replies sent whole, at once (an open takes two)
        int drip_ms = 50;           // then: the pause before each byte of an endless reply
        bool dle_pairs = false;     // the endless reply's body is DLE DLE pairs (else 0x41)
        bool silent_after = false;  // then: nothing at all instead of a dripping reply
    };
    explicit PtyReader(const Script& script);
    ~PtyReader();
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }
    // Points COM1 at this terminal (KOVAX_QJ_COM1).
    void make_com1() const;
    int commands() const { return commands_; }

  private:
    void serve();
    void write_all(const uint8_t* bytes, std::size_t n);

    Script script_;
    int master_ = -1, slave_ = -1;
    int wake_[2] = {-1, -1};  // a byte here ends serve() at once
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<int> commands_{0};
    std::thread thread_;
};

}  // namespace kq::test
