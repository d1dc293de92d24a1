// Stop requests of scan --wait on POSIX: SIGINT and SIGTERM blocked, taken by sigtimedwait.
#include "stop_wait.h"

#include <signal.h>
#include <time.h>

namespace kq::tool {

namespace {
sigset_t stop_signals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    return s;
}
}  // namespace

void hold_stop_requests() {
    const sigset_t s = stop_signals();
    sigprocmask(SIG_BLOCK, &s, nullptr);
}

bool stop_requested_within(long ms) {
    const sigset_t s = stop_signals();
    const timespec pause{ms / 1000, (ms % 1000) * 1000000};
    return sigtimedwait(&s, nullptr, &pause) > 0;
}

}  // namespace kq::tool
