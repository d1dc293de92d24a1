// The registry of open readers' links: handle -> Link, and the process values new links
// start from.
#include "link/registry.h"

#include <span>

#include "link/export_lock.h"
#include "link/frame.h"

namespace kq::link {

namespace {
ReaderLock g_registry_lock;
// A fixed table (no allocation: the Win32 DLL carries no C++ runtime threads or heap on this
// path); entries are reused, never freed. More readers open at once than it holds fail to open.
Link g_links[kMaxLinks];
std::size_t g_used = 0;  // entries taken at least once: the lookups scan only these
ReaderLock g_open_lock;  // at namespace scope: a function's static would need the runtime's guard

std::atomic<uint8_t> g_sequence{0};
std::atomic<uint8_t> g_check_mode{kCheckXor};
std::atomic<uint8_t> g_tcl_cid{0};
std::atomic<uint16_t> g_timeslots{1};
std::atomic<uint32_t> g_frames{0};

// The entries taken at least once (under the registry's lock).
std::span<Link> used_links() {
    return {g_links, g_used};
}
}  // namespace

Link* register_link(ReaderHandle handle, int32_t kind) {
    if (handle == 0) return nullptr;
    const std::lock_guard<ReaderLock> lock(g_registry_lock);
    Link* slot = nullptr;
    for (auto& l : g_links) {
        if (l.handle == handle) l.handle = 0;  // a handle closed behind our back
        // A free entry whose lock a late caller of its old handle still holds is left to it.
        if (!slot && l.handle == 0 && l.lock.try_lock()) slot = &l;
    }
    if (!slot) return nullptr;  // every entry is open, or held by a late caller of its old handle
    const auto index = static_cast<std::size_t>(slot - g_links);
    if (index >= g_used) g_used = index + 1;
    slot->kind = kind;
    slot->sequence = g_sequence.load();
    slot->check_mode = g_check_mode.load();
    slot->hid_reply_timeout = kDefaultReplyTimeout;
    slot->hid_poll_interval = kDefaultPollInterval;
    slot->hid_report_length = 0;
    slot->baud = kSlowestBaud;
    slot->tcl_cid = g_tcl_cid.load();
    slot->icode_timeslots = g_timeslots.load();
    slot->exports = 0;
    slot->handle = handle;
    slot->lock.unlock();
    return slot;
}

void forget_link(ReaderHandle handle) {
    const std::lock_guard<ReaderLock> lock(g_registry_lock);
    for (auto& l : used_links())
        if (l.handle == handle && handle != 0) {
            g_sequence = l.sequence;
            l.handle = 0;
        }
}

Link* find_link(ReaderHandle handle) {
    if (handle == 0) return nullptr;
    const std::lock_guard<ReaderLock> lock(g_registry_lock);
    for (auto& l : used_links())
        if (l.handle == handle) return &l;
    return nullptr;
}

void for_each_link(void (*f)(Link&, void*), void* context) {
    const std::lock_guard<ReaderLock> lock(g_registry_lock);
    for (auto& l : used_links())
        if (l.handle != 0) f(l, context);
}

void set_host_check_mode(uint8_t mode) {
    const std::lock_guard<ReaderLock> lock(g_registry_lock);
    g_check_mode = mode;
    for (auto& l : used_links())
        if (l.handle != 0) l.check_mode = mode;
}

void agree_check_mode(ReaderHandle handle, uint8_t mode) {
    const std::lock_guard<ReaderLock> lock(g_registry_lock);
    g_check_mode = mode;
    for (auto& l : used_links())
        if (l.handle == handle && handle != 0) l.check_mode = mode;
}
// The card state is used by the holder of the reader's lock only.
uint8_t tcl_cid(ReaderHandle handle) {
    const Link* l = find_link(handle);
    return l ? l->tcl_cid : g_tcl_cid.load();
}
void set_tcl_cid(ReaderHandle handle, uint8_t cid) {
    if (Link* l = find_link(handle)) l->tcl_cid = cid;
    g_tcl_cid = cid;
}
uint16_t icode_timeslots(ReaderHandle handle) {
    const Link* l = find_link(handle);
    return l ? l->icode_timeslots : g_timeslots.load();
}
void set_icode_timeslots(ReaderHandle handle, uint16_t slots) {
    if (Link* l = find_link(handle)) l->icode_timeslots = slots;
    g_timeslots = slots;
}
uint16_t last_icode_timeslots() {
    return g_timeslots;
}

uint32_t frames_sent() {
    return g_frames;
}
void count_frame() {
    ++g_frames;
}

ReaderLock& open_lock() {
    return g_open_lock;
}

void reset_registry_for_tests() {
    const std::lock_guard<ReaderLock> lock(g_registry_lock);
    for (auto& l : used_links()) l.handle = 0;
    g_sequence = 0;
    g_check_mode = kCheckXor;
    g_tcl_cid = 0;
    g_timeslots = 1;
}

ReaderLock* lock_link(ReaderHandle handle) {
    Link* l = find_link(handle);
    if (!l) return nullptr;
    l->lock.lock();
    // Closed (and perhaps reused for another handle) while this call waited: not its link.
    if (find_link(handle) != l) {
        l->lock.unlock();
        return nullptr;
    }
    ++l->exports;
    return &l->lock;
}

}  // namespace kq::link
