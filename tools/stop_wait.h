// Waiting between the polls of scan --wait for the user to stop it (Ctrl-C, SIGTERM): the
// stop is taken only between polls, never in the middle of an exchange with the reader.
#pragma once

namespace kq::tool {

// From now on a stop request is held until stop_requested_within() takes it.
void hold_stop_requests();
// Waits up to `ms` milliseconds; true as soon as a stop was requested.
bool stop_requested_within(long ms);

}  // namespace kq::tool
