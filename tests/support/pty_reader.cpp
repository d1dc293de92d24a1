// The scripted serial reader of pty_reader.h.
#include "support/pty_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace kq::test {

namespace {
constexpr uint8_t kStx = 0x02, kEtx = 0x03, kDle = 0x10;
constexpr char kText[] = "KOVA-QJ SIM V1.0";
using Clock = std::chrono::steady_clock;
}  // namespace

PtyReader::PtyReader(const Script& script) : script_(script) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    termios t{};
    tcgetattr(slave_, &t);
    // Without raw mode the terminal would echo bytes back and act on control codes; 0x03, for one,
    // is both ETX and the usual interrupt character.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    path_ = ttyname(slave_);
    // serve() also reads when just the drip timer woke it; a blocking read would hold up the drip
    // and the shutdown.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    // Started last, so that the thread finds the descriptors already set.
    thread_ = std::thread([this] { serve(); });
}

PtyReader::~PtyReader() {
    stop_ = true;
    if (wake_[1] >= 0) {
        const char c = 'q';
        (void)!write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_)
        if (fd >= 0) close(fd);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PtyReader::make_com1() const {
    setenv("KOVAX_QJ_COM1", path_.c_str(), 1);
}

// Carries on after a partial write. When the terminal takes nothing it waits up to 10 ms and tries
// again, and gives up the rest once stop_ is set.
void PtyReader::write_all(const uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(master_, bytes, n);
        if (w > 0) {
            bytes += w;
            n -= static_cast<std::size_t>(w);
        } else {
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 10);
            if (stop_) return;
        }
    }
}

void PtyReader::serve() {
    enum class State { kIdle, kFrame, kWaitGo, kWaitAck, kWaitGoDrip, kDripping };
    State state = State::kIdle;
    std::vector<uint8_t> body;
    bool after_dle = false;
    Clock::time_point next_drip{};
    while (!stop_) {
        // Asleep until the host writes (or the test ends), unless a byte is due to drip.
        int wait = -1;
        if (state == State::kDripping) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_drip - Clock::now());
            // An overdue byte gives 0, since a negative timeout would make poll wait without end.
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // With no wake pipe, an idle wait is cut to 20 ms so that stop_ is still noticed.
        poll(p, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? wait : (wait < 0 ? 20 : wait));
        if (state == State::kDripping && Clock::now() >= next_drip) {
            const uint8_t b = script_.dle_pairs ? kDle : 0x41;
            write_all(&b, 1);
            // Counted from the last due time, not from now, so delays do not add up: at 50 ms the
            // bytes are due at 50, 100, 150.
            next_drip += std::chrono::milliseconds(script_.drip_ms);
        }
        uint8_t in[256];
        const ssize_t n = read(master_, in, sizeof in);
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t c = in[i];
            if (state == State::kFrame) {
                // Inside a frame 10 10 stands for one data byte 10; DLE before any other byte ends
                // the frame.
                if (after_dle) {
                    after_dle = false;
                    if (c == kDle) {
                        body.push_back(c);
                        continue;
                    }
                    ++commands_;
                    write_all(&kDle, 1);  // acknowledgement
                    // With answered = 2, commands 1 and 2 get a whole reply and the third gets the
                    // drip or silence.
                    if (commands_ <= script_.answered) {
                        write_all(&kStx, 1);
                        state = State::kWaitGo;
                    } else if (script_.silent_after) {
                        state = State::kIdle;
                    } else {
                        write_all(&kStx, 1);
                        state = State::kWaitGoDrip;
                    }
                } else if (c == kDle) {
                    after_dle = true;
                } else {
                    body.push_back(c);
                }
                continue;
            }
            if (state == State::kWaitGo && c == kDle) {
                // The text is 16 bytes long without its NUL, so the length byte is 0x10, DLE
                // itself, and goes out doubled. The XOR check is taken before the doubling and is
                // doubled too if it comes to 0x10.
                std::vector<uint8_t> reply{body.empty() ? uint8_t{0} : body[0], 0x00,
                                           static_cast<uint8_t>(sizeof kText - 1)};
                reply.insert(reply.end(), kText, kText + sizeof kText - 1);
                uint8_t x = 0;
                for (uint8_t r : reply) x ^= r;
                reply.push_back(x);
                std::vector<uint8_t> wire;
                for (uint8_t r : reply) {
                    wire.push_back(r);
                    if (r == kDle) wire.push_back(kDle);
                }
                wire.insert(wire.end(), {kDle, kEtx});
                write_all(wire.data(), wire.size());
                state = State::kWaitAck;
                continue;
            }
            if (state == State::kWaitGoDrip && c == kDle) {
                state = State::kDripping;
                next_drip = Clock::now() + std::chrono::milliseconds(script_.drip_ms);
                continue;
            }
            // Reached from every state but kFrame, where 0x02 is plain data, so a new STX also
            // ends a drip.
            if (c == kStx) {          // a new exchange (the host may have given up on the last)
                write_all(&kDle, 1);  // go-ahead
                state = State::kFrame;
                body.clear();
                after_dle = false;
                continue;
            }
            if (state == State::kWaitAck) state = State::kIdle;
        }
    }
}

}  // namespace kq::test
