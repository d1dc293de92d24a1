// Fuzz target: the real POSIX serial code (termios, poll, the descriptor registry, the
// receive deadline) over a pseudo-terminal. The input is the device side's script, played by
// a thread on the terminal's master while the library opens the port and makes exchanges on
// it: bytes at once or dripped, pauses, reads of what the host wrote, whole reply frames,
// noise, and a hang-up (the script always ends with one, so no call waits out its time-out).
// Checked: every result is one the link documents, a reply never claims more than arrived,
// each call ends within the link's bounds, and no descriptor is left open.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link/api.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/reply.h"
#include "link/transport.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

using namespace kq;

namespace {

[[noreturn]] void fail(const char* what, long value) {
    std::fprintf(stderr, "kq-fuzz: check failed: %s (%ld)\n", what, value);
    std::abort();
}

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The device side: plays `script` on `master`, then hangs up (closes it).
void play(int master, const uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    auto put = [&](const uint8_t* b, std::size_t n) {
        const auto t0 = Clock::now();
        while (n > 0 && ms_since(t0) < 50) {
            const ssize_t w = write(master, b, n);
            if (w > 0) {
                b += w;
                n -= static_cast<std::size_t>(w);
            } else {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 5);
            }
        }
    };
    auto take = [&](int ms) {  // what the host wrote, waited for up to `ms`
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            uint8_t sink[256];
            while (read(master, sink, sizeof sink) > 0) {
            }
        }
    };
    int budget_ms = 60;  // the script's pauses in all: inputs stay fast
    const auto started = Clock::now();
    while (i < size && ms_since(started) < 200) {
        const uint8_t op = next();
        switch (op % 8) {
            case 0: {  // bytes at once
                uint8_t b[32];
                const std::size_t n = next() % sizeof b;
                for (std::size_t k = 0; k < n; ++k) b[k] = next();
                put(b, n);
                break;
            }
            case 1: {  // dripped, 1 ms apart
                const std::size_t n = next() % 8;
                for (std::size_t k = 0; k < n && budget_ms > 0; ++k, --budget_ms) {
                    const uint8_t b = next();
                    put(&b, 1);
                    usleep(1000);
                }
                break;
            }
            case 2: {  // a pause
                const int ms = next() % 8;
                if (budget_ms >= ms) {
                    budget_ms -= ms;
                    usleep(static_cast<useconds_t>(ms) * 1000);
                }
                break;
            }
            case 3: {  // read what the host wrote
                const int ms = next() % 20;
                if (budget_ms >= ms) {
                    budget_ms -= ms;
                    take(ms);
                }
                break;
            }
            case 4:  // hang up now
                i = size;
                break;
            case 5: {  // a whole reply frame: STX, the go-ahead awaited, body, DLE ETX
                uint8_t body[link::kSerialBodyRoom];
                const uint8_t n = next() % 40;
                const uint8_t status = next() % 4 == 0 ? next() : 0;
                body[0] = next();
                body[1] = status;
                body[2] = n;
                for (uint8_t k = 0; k < n; ++k) body[3 + k] = next();
                uint8_t x = 0;
                for (int k = 0; k < 3 + n; ++k) x ^= body[k];
                body[3 + n] = static_cast<uint8_t>(x ^ (next() % 8 == 0 ? 1 : 0));
                uint8_t wire[link::kSerialWireRoom + 1];
                wire[0] = link::kStx;
                const std::size_t w = link::stuff_serial({body, 4u + n}, wire + 1);
                put(wire, 1);
                if (budget_ms >= 10) {
                    budget_ms -= 10;
                    take(10);
                }
                put(wire + 1, w);
                break;
            }
            case 6: {  // the reader's part of the host's frame: go-ahead, then acknowledgement
                const uint8_t dle = link::kDle;
                if (budget_ms >= 10) {
                    budget_ms -= 10;
                    take(10);
                }
                put(&dle, 1);
                if (budget_ms >= 10) {
                    budget_ms -= 10;
                    take(10);
                }
                put(&dle, 1);
                break;
            }
            default: {  // one noise byte
                const uint8_t b = next();
                put(&b, 1);
                break;
            }
        }
    }
    close(master);  // the hang-up: every read of the host ends at once from here on
}

int lowest_free_descriptor() {
    const int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int free_before = lowest_free_descriptor();
    const uint8_t exchanges = data[0] % 4;
    constexpr uint8_t kModes[] = {link::kCheckXor, link::kCheckCrc16, link::kCheckCrc8};
    set_host_check(kModes[data[1] % 3]);  // the mode the new link starts from
    data += 2;
    size -= 2;

    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const std::string device_path = ttyname(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    close(slave);  // the library's open is the only one left: the hang-up reaches it
    std::thread device(play, master, data, size);

    // A call never outlasts the link's bounds: the wake, the frame and its acknowledgement,
    // then three receive attempts with their answers; a second more for a loaded machine.
    // One receive attempt at 115200 baud: 2000 ms, twice the longest frame's 46 ms, 100 ms.
    constexpr long deadline = 2000 + 2 * 46 + 100;
    const long exchange_bound = 20 + 20 + 700 + 2000 + 3 * (deadline + 2 * 700) + 1000;

    auto t0 = Clock::now();
    const int32_t h = link::open_serial(device_path.c_str(), 115200);
    if (ms_since(t0) > exchange_bound)
        fail("the open outlasted one exchange's bound", ms_since(t0));
    if (h <= 0 && h != link::kOpenFailed && h != link::kGetState && h != link::kSetState &&
        h != link::kDenied)
        fail("an open result the link does not document", h);
    if (h > 0) {
        if (static_cast<long>(link::serial_reply_deadline_ms(*link::find_link(h))) != deadline)
            fail("the receive deadline at 115200 baud", link::serial_reply_deadline_ms(*link::find_link(h)));
        for (uint8_t e = 0; e < exchanges; ++e) {
            link::Reply reply;
            t0 = Clock::now();
            const uint8_t payload[2] = {0x10, e};
            const link::Status sent = link::link_send(h, 0x4F, 2, payload);
            if (sent != link::kOk && sent != link::kTimeout) fail("link_send result", sent);
            if (sent != link::kOk) break;
            const link::Status got = link::link_receive(h, reply);
            if (ms_since(t0) > exchange_bound)
                fail("an exchange outlasted its bound", ms_since(t0));
            if (got != link::kOk && got != link::kCheck && got != link::kTimeout &&
                (got < 1 || got > 255))
                fail("link_receive result", got);
            if (got == link::kOk &&
                (reply.count > link::kMaxReplyData || reply.count != link::reply_length))
                fail("reply count", static_cast<long>(reply.count));
            if (got != link::kOk && reply.count != 0) fail("data with a failure", got);
        }
        if (link::link_close(h) != link::kOk) fail("closing the port failed", h);
        if (platform::owns_descriptor(h)) fail("a closed port is still owned", h);
    }
    device.join();
    if (lowest_free_descriptor() != free_before) fail("a descriptor was left open", free_before);
    return 0;
}
