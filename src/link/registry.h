// One link per open reader, found from its handle through one registry: what belongs to the
// exchanges with that reader (the kind of link, sequence byte, check mode, HID report length
// and timing, line rate, per-reader card state) and the lock that makes each export on it one
// atomic step. A handle the library did not open, or has closed, has no link: commands on it
// fail without touching it, and closing it fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "link/link.h"
#include "link/open_report.h"
#include "link/reader_lock.h"

namespace kq::link {

inline constexpr uint32_t kDefaultReplyTimeout = 5000;
inline constexpr uint32_t kDefaultPollInterval = 10;
inline constexpr uint32_t kSlowestBaud = 1200;

struct Link {
    ReaderHandle handle = 0;  // 0 while the entry is free
    int32_t kind = kLinkSerial;
    uint8_t sequence = 0;  // of the next frame
    // Set by process-wide settings from any thread, hence atomic.
    std::atomic<uint8_t> check_mode{0};
    std::atomic<uint32_t> hid_reply_timeout{kDefaultReplyTimeout};
    std::atomic<uint32_t> hid_poll_interval{kDefaultPollInterval};
    uint16_t hid_report_length = 0;
    uint32_t baud = kSlowestBaud;      // the serial line rate, for the deadline of replies
    uint8_t tcl_cid = 0;               // the CID rf_desfile_ats chose for this reader's card
    uint16_t icode_timeslots = 1;      // the slot count of this reader's last I-CODE anticollision
    std::atomic<uint32_t> exports{0};  // exports that took this lock, for the tests
    ReaderLock lock;
};

// Readers open at the same time that the registry holds.
inline constexpr int kMaxLinks = 256;

// Makes `handle` (just opened by the library) a reader of `kind`. A new link starts from the
// values the last change of each left (sequence, check mode, card state), as a reader opened
// again in one process always has; HID timing starts from its defaults. nullptr only when
// kMaxLinks readers are open already.
Link* register_link(ReaderHandle handle, int32_t kind);
// Forgets the link of `handle` (before it is closed); its sequence carries on in the next.
void forget_link(ReaderHandle handle);
// The link of an open handle, or nullptr. The entry stays valid (entries are reused, never
// freed); its fields belong to the holder of its lock.
Link* find_link(ReaderHandle handle);
// Calls f on every open link (under the registry's lock: f must not block).
void for_each_link(void (*f)(Link&, void*), void* context);

// set_host_check: the check mode of every open link and of new links.
void set_host_check_mode(uint8_t mode);
// rf_comm_check agreed `mode` with the reader of `handle`: its link's mode, and the mode new
// links start from (a reader opened again still speaks it).
void agree_check_mode(ReaderHandle handle, uint8_t mode);
// Frames sent on every link since load (tests count a call's frames by it).
uint32_t frames_sent();
void count_frame();

// The lock every open and the open report share: one open at a time, in any thread.
ReaderLock& open_lock();
// One open: holds the open lock and starts the open report afresh.
class OpenScope {
  public:
    OpenScope() : lock_(open_lock()) { clear_open_attempts(); }

  private:
    std::lock_guard<ReaderLock> lock_;
};

// Forgets every link and puts the process values back to their load values (tests only).
void reset_registry_for_tests();

}  // namespace kq::link
