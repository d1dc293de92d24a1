// The record of the last reader open's attempts (written under the open lock).
#include "link/open_report.h"

#include <cstring>

namespace kq::link {

namespace {
// Keeps the attempts of one reader open in a fixed table, in the order they were noted. OpenScope
// clears it once it holds the open lock, then each device tried is noted, and a later finding,
// such as a port that opened but did not answer, overwrites the outcome of its entry. Nothing here
// takes a lock itself.
OpenAttempt g_attempts[kMaxOpenAttempts];
std::size_t g_count = 0;
}  // namespace

void clear_open_attempts() {
    // Only the count is reset; old entries keep their contents until their slot is taken again.
    g_count = 0;
}

void note_open_attempt(DeviceKind kind, const char* path, OpenOutcome outcome, int os_error,
                       int holder_pid) {
    if (g_count >= kMaxOpenAttempts) return;
    OpenAttempt& a = g_attempts[g_count++];
    // Without this reset, replies_damaged or the path from an earlier open would survive in a
    // reused slot.
    a = OpenAttempt{};
    a.kind = kind;
    a.outcome = outcome;
    a.os_error = os_error;
    a.holder_pid = holder_pid;
    if (path) {
        std::strncpy(a.path, path, sizeof a.path - 1);
        a.path[sizeof a.path - 1] = '\0';
    }
}

void update_open_attempt(const char* path, OpenOutcome outcome, bool replies_damaged) {
    // The test comes before the decrement, so i runs from g_count - 1 down to 0 and an empty table
    // is skipped.
    for (std::size_t i = g_count; i-- > 0;) {
        // Compares at most 255 characters, as many as an entry keeps, so a path that was cut still
        // matches its full form.
        if (path && std::strncmp(g_attempts[i].path, path, sizeof g_attempts[i].path - 1) == 0) {
            g_attempts[i].outcome = outcome;
            g_attempts[i].replies_damaged = replies_damaged;
            return;
        }
    }
}

std::size_t open_attempt_count() {
    return g_count;
}

const OpenAttempt& open_attempt(std::size_t i) {
    // An index past the count gives entry 0, so the reference is to a table element even when
    // nothing was noted.
    return g_attempts[i < g_count ? i : 0];
}

const char* open_outcome_name(OpenOutcome outcome) {
    switch (outcome) {
        case OpenOutcome::kUsable:
            return "usable";
        case OpenOutcome::kNoPermission:
            return "denied";
        case OpenOutcome::kHeld:
            return "held";
        case OpenOutcome::kNoDevice:
            return "no_device";
        case OpenOutcome::kNotSerial:
            return "not_serial";
        case OpenOutcome::kNotAnswering:
            return "not_answering";
        case OpenOutcome::kOtherDevice:
            return "other_device";
        case OpenOutcome::kFailed:
            break;
    }
    return "failed";
}

}  // namespace kq::link
