// Serves a simulated reader on a pseudo-terminal, as a serial reader on a COM port, and
// optionally as slow as a real line at a given baud rate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "endpoints.h"
#include "reader.h"

namespace kq::sim {

class PtyServer {
  public:
    explicit PtyServer(Reader& reader);
    ~PtyServer();
    // Opens the pseudo-terminal; false (with errno set) when it cannot.
    bool open();
    const std::string& path() const { return path_; }

    // Paces the line at `baud` (10 bits a byte): every byte the reader sends takes its time
    // on the line, and a byte from the host counts as arrived only when it would have come
    // in at that rate. 0 (the default) serves as fast as the terminal goes.
    void set_line_rate(uint32_t baud) { line_rate_ = baud; }

    // Serves until `stop` becomes true (checked at least every 100 ms), or until the reader's
    // hang-up fault closes the terminal. `between` runs after each wake-up, once everything
    // readable has been taken in.
    void serve(const std::atomic<bool>& stop, const std::function<void()>& between = {});

    // Bytes that came in from the host and went out to it, since the start.
    uint64_t host_bytes() const { return host_bytes_; }
    uint64_t reader_bytes() const { return reader_bytes_; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Timed {
        uint8_t byte;
        Clock::time_point at;  // when it has fully arrived (in) or left (out) on the line
    };
    bool take_in(Clock::time_point now);
    bool send_due(Clock::time_point now);
    Clock::duration byte_time() const;
    void hang_up();

    Reader& reader_;
    SerialEndpoint endpoint_;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the reader stays attached between host opens
    std::string path_;
    uint32_t line_rate_ = 0;
    std::deque<Timed> inbound_, outbound_;
    Clock::time_point in_line_free_{}, out_line_free_{};
    uint64_t host_bytes_ = 0, reader_bytes_ = 0;
};

}  // namespace kq::sim
