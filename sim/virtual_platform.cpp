// The platform seam implemented over simulated devices and a virtual clock.
#include "virtual_platform.h"

#include "platform/private_file.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>

namespace kq::sim {

// Stands in for the operating system by serving serial and HID calls from devices held in one
// process-wide object, which is built on first use and shared by the tests and the platform
// functions. A test adds devices, and the code under test then opens them by name or path and
// passes the returned handle to later calls, which look the device up again by it. Writes and
// set-feature reports feed a simulated reader's endpoint, and reads drain what it has queued. Time
// moves only by explicit additions to a counter, so time-outs take no real time.
VirtualPlatform& virtual_platform() {
    static VirtualPlatform vp;
    return vp;
}

// Destroys the devices, so references and pointers obtained from add_serial, add_hid or the
// lookups must not be used afterwards.
void VirtualPlatform::reset() {
    ports.clear();
    hids.clear();
    calls.clear();
    now_ms = 0;
    next_handle = 0x100;
}

VirtualSerialPort& VirtualPlatform::add_serial(const std::string& name, bool with_reader) {
    auto p = std::make_unique<VirtualSerialPort>();
    p->name = name;
    if (with_reader) {
        p->reader = std::make_unique<Reader>();
        // The endpoint is built from the reader, so the reader has to exist first; without a
        // reader both stay null, which the transfer functions test for.
        p->endpoint = std::make_unique<SerialEndpoint>(*p->reader);
    }
    ports.push_back(std::move(p));
    // The vector holds pointers, so this reference stays valid when later ports make the vector
    // grow.
    return *ports.back();
}

VirtualHidDevice& VirtualPlatform::add_hid(uint16_t vendor_id, uint16_t product_id,
                                           uint16_t feature_length, bool with_reader) {
    auto d = std::make_unique<VirtualHidDevice>();
    // The ID is written in decimal and the suffix is the index the device is about to get, so
    // identical devices still get distinct paths: the first one with vendor 0x10C4 ends in
    // "vid_4292#0".
    d->path = "\\\\?\\hid#vid_" + std::to_string(vendor_id) + "#" + std::to_string(hids.size());
    d->vendor_id = vendor_id;
    d->product_id = product_id;
    d->feature_length = feature_length;
    if (with_reader) {
        d->reader = std::make_unique<Reader>();
        d->endpoint = std::make_unique<HidEndpoint>(*d->reader);
    }
    hids.push_back(std::move(d));
    return *hids.back();
}

// With duplicate names the port added first is the one found.
VirtualSerialPort* VirtualPlatform::serial(const std::string& name) {
    for (auto& p : ports)
        if (p->name == name) return p.get();
    return nullptr;
}

// Closed ports all hold kInvalidHandle, so without the second test an invalid handle would match
// the first closed port.
VirtualSerialPort* VirtualPlatform::serial_by_handle(platform::Handle h) {
    for (auto& p : ports)
        if (p->handle == h && h != platform::kInvalidHandle) return p.get();
    return nullptr;
}

VirtualHidDevice* VirtualPlatform::hid_by_handle(platform::Handle h) {
    for (auto& d : hids)
        if (d->handle == h && h != platform::kInvalidHandle) return d.get();
    return nullptr;
}

int VirtualPlatform::open_handles() const {
    int n = 0;
    // Each comparison adds 1 for an open device and 0 for a closed one.
    for (auto& p : ports) n += p->handle != platform::kInvalidHandle;
    for (auto& d : hids) n += d->handle != platform::kInvalidHandle;
    return n;
}

}  // namespace kq::sim

namespace kq::platform {

using sim::virtual_platform;

namespace {
void record(std::string s) {
    virtual_platform().calls.push_back(std::move(s));
}
std::string hex_byte(uint8_t b) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}
}  // namespace

// Ports are named by their Windows names, which are their paths.
bool serial_port_path(const char* name, char* path, std::size_t room) {
    const int n = std::snprintf(path, room, "%s", name);
    // snprintf returns the length the whole name needs without its terminator, so "COM1" gives 4
    // and fits a room of 5 but not of 4, where the path is cut short and the result is false.
    return n >= 0 && static_cast<std::size_t>(n) < room;
}

Handle serial_open(const char* name, OpenError* error) {
    auto& vp = virtual_platform();
    // Recorded before any check, so refused opens appear in the call list too.
    record(std::string("CreateFileA ") + name);
    sim::VirtualSerialPort* p = vp.serial(name);
    if (!p) {
        *error = OpenError::kOther;
        return kInvalidHandle;
    }
    if (p->gone) {
        *error = OpenError::kOther;
        return kInvalidHandle;
    }
    if (p->held_elsewhere || p->handle != kInvalidHandle) {  // exclusive: one open at a time
        *error = OpenError::kDenied;
        return kInvalidHandle;
    }
    // Ports and HID devices draw from the same counter, so a handle names one device at most, and
    // a closed handle is not issued again before a reset.
    p->handle = vp.next_handle++;
    *error = OpenError::kNone;
    return p->handle;
}

void serial_setup_queues(Handle, uint32_t in_bytes, uint32_t out_bytes) {
    record("SetupComm " + std::to_string(in_bytes) + " " + std::to_string(out_bytes));
}

void serial_set_timeouts(Handle h, const SerialTimeouts& t) {
    record("SetCommTimeouts " + std::to_string(t.read_interval) + " " +
           std::to_string(t.read_total_multiplier) + " " + std::to_string(t.read_total_constant) +
           " " + std::to_string(t.write_total_multiplier) + " " +
           std::to_string(t.write_total_constant));
    // The stored values matter later: serial_read advances the clock by them.
    if (auto* p = virtual_platform().serial_by_handle(h)) p->timeouts = t;
}

bool serial_get_state(Handle h, LineState* state) {
    record("GetCommState");
    auto* p = virtual_platform().serial_by_handle(h);
    // On failure the caller's state is left untouched.
    if (!p || p->fail_get_state) return false;
    *state = p->state;
    return true;
}

bool serial_set_state(Handle h, const LineState& state) {
    record("SetCommState " + std::to_string(state.baud));
    auto* p = virtual_platform().serial_by_handle(h);
    if (!p || p->fail_set_state) return false;
    p->state = state;
    return true;
}

bool serial_set_event_mask_txempty(Handle h) {
    record("SetCommMask EV_TXEMPTY");
    auto* p = virtual_platform().serial_by_handle(h);
    return p && !p->fail_event_mask;
}

void serial_clear_errors(Handle) {
    record("ClearCommError");
}

void serial_purge(Handle h) {
    record("PurgeComm");
    // Only the reader's unread reply is dropped; bytes a test placed in `incoming` survive a
    // purge.
    if (auto* p = virtual_platform().serial_by_handle(h); p && p->endpoint)
        p->endpoint->out.clear();
}

void serial_reply_settled(Handle) {}  // not a call of the port: nothing to record

int serial_write(Handle h, uint8_t byte) {
    record("WriteFile " + hex_byte(byte));
    auto& vp = virtual_platform();
    auto* p = vp.serial_by_handle(h);
    // A failed write shows in the call list but adds nothing to `written`.
    if (!p || p->gone) return -1;
    p->written.push_back(byte);
    if (p->endpoint) p->endpoint->receive(byte);
    return 1;
}

// Recorded as one call with every byte: "WriteFile 05 52 02 01 10 10 44 10 03".
int serial_write_bytes(Handle h, const uint8_t* bytes, std::size_t count) {
    std::string call = "WriteFile";
    for (std::size_t i = 0; i < count; ++i) {
        call += ' ';
        call += hex_byte(bytes[i]);
    }
    record(std::move(call));
    auto* p = virtual_platform().serial_by_handle(h);
    if (!p || p->gone) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        p->written.push_back(bytes[i]);
        // The endpoint gets the bytes singly, just as through serial_write, so both ways of
        // writing look the same to the reader.
        if (p->endpoint) p->endpoint->receive(bytes[i]);
    }
    return static_cast<int>(count);
}

int serial_read(Handle h, uint8_t* byte) {
    record("ReadFile");
    auto& vp = virtual_platform();
    auto* p = vp.serial_by_handle(h);
    if (!p || p->gone) return -1;
    const bool waiting = !p->incoming.empty() || (p->endpoint && !p->endpoint->out.empty());
    if (p->drip_ms && waiting) {
        // One byte is asked for, so the multiplier counts once. With a limit of 30 and a drip of
        // 50 the clock gains 30 and the byte stays queued; with a limit of 50 it gains 50 and the
        // byte is delivered.
        const uint32_t limit = p->timeouts.read_total_constant + p->timeouts.read_total_multiplier;
        if (p->drip_ms > limit) {
            vp.now_ms += limit;  // the byte is still on its way when the time-out runs out
            return 0;
        }
        vp.now_ms += p->drip_ms;
    }
    // Bytes placed by the test go first and do not count towards the hang-up.
    if (!p->incoming.empty()) {
        *byte = p->incoming.front();
        p->incoming.pop_front();
        p->read.push_back(*byte);
        return 1;
    }
    // Tested before the empty queue, so a count of 0 hangs up even when no reply waits. A count of
    // 2 lets two reader bytes through and fails the next read; setting -1 afterwards disarms it,
    // so the line works again once `gone` is cleared.
    if (p->reader && p->reader->faults.hangup_after_bytes == 0) {
        p->gone = true;  // the line hangs up in the middle of whatever was being sent
        p->reader->faults.hangup_after_bytes = -1;
        return -1;
    }
    if (!p->endpoint || p->endpoint->out.empty()) {
        // Nothing comes: the read returns empty once its time-out has run.
        vp.now_ms += p->timeouts.read_total_constant + p->timeouts.read_total_multiplier;
        return 0;
    }
    *byte = p->endpoint->out.front();
    p->endpoint->out.pop_front();
    p->read.push_back(*byte);
    // The reader needs no null check here, because add_serial creates the endpoint only together
    // with it.
    if (p->reader->faults.hangup_after_bytes > 0) --p->reader->faults.hangup_after_bytes;
    return 1;
}

PathResult hid_device_path(uint32_t index, char* path, std::size_t room) {
    record("HidPath " + std::to_string(index));
    auto& vp = virtual_platform();
    // The first index past the end gives kNone, which lets a caller enumerate upwards until it
    // appears.
    if (index >= vp.hids.size()) return PathResult::kNone;
    const std::string& s = vp.hids[index]->path;
    // The extra 1 is for the terminator, which the copy below includes.
    if (s.size() + 1 > room) return PathResult::kTooLong;
    std::memcpy(path, s.c_str(), s.size() + 1);
    return PathResult::kOk;
}

Handle hid_open(const char* path) {
    record(std::string("CreateFileA ") + path);
    auto& vp = virtual_platform();
    for (auto& d : vp.hids) {
        if (d->path != path) continue;
        // A path match settles the result: a device that is gone, held or already open refuses
        // without the search going on.
        if (d->gone || d->held_elsewhere || d->handle != kInvalidHandle) return kInvalidHandle;
        d->handle = vp.next_handle++;
        return d->handle;
    }
    return kInvalidHandle;
}

bool hid_handle_path(Handle h, char* path, std::size_t room) {
    if (room == 0) return false;
    // Emptied first, so a failed lookup leaves an empty string rather than old contents.
    path[0] = '\0';
    const auto* d = virtual_platform().hid_by_handle(h);
    if (!d || d->path.size() + 1 > room) return false;
    std::memcpy(path, d->path.c_str(), d->path.size() + 1);
    return true;
}

bool hid_get_attributes(Handle h, uint16_t* vendor_id, uint16_t* product_id) {
    record("HidD_GetAttributes");
    auto* d = virtual_platform().hid_by_handle(h);
    if (!d) return false;
    *vendor_id = d->vendor_id;
    *product_id = d->product_id;
    return true;
}

bool hid_get_feature_length(Handle h, uint16_t* length) {
    record("HidP_GetCaps");
    auto* d = virtual_platform().hid_by_handle(h);
    if (!d) return false;
    *length = d->feature_length;
    return true;
}

bool hid_set_feature(Handle h, const uint8_t* report, uint32_t length) {
    record("HidD_SetFeature " + std::to_string(length));
    auto* d = virtual_platform().hid_by_handle(h);
    if (!d || d->gone || d->fail_set_feature) return false;
    // Keeps a copy of the report as sent, before the endpoint handles it.
    d->set_reports.emplace_back(report, report + length);
    if (d->endpoint) d->endpoint->set_feature({report, length});
    return true;
}

bool hid_get_feature(Handle h, uint8_t* report, uint32_t length) {
    record("HidD_GetFeature " + std::to_string(length));
    auto* d = virtual_platform().hid_by_handle(h);
    if (!d || d->gone) return false;
    // Queued reports come before the failure flag, so they are handed out even while
    // fail_get_feature is set.
    if (!d->incoming_reports.empty()) {
        ++d->get_reports;
        const sim::Bytes& r = d->incoming_reports.front();
        std::memset(report, 0, length);
        // A 3-byte report read with length 257 leaves 254 zeros behind it, and a longer one is cut
        // to the length. `r` refers into the queue, so the pop has to wait until after this copy.
        std::memcpy(report, r.data(), std::min<std::size_t>(r.size(), length));
        d->incoming_reports.pop_front();
        return true;
    }
    if (d->fail_get_feature) return false;
    // Refused calls return above and are not counted.
    ++d->get_reports;
    if (d->endpoint) {
        d->endpoint->get_feature({report, length});
        // Copied after the endpoint has filled the caller's buffer, so the log holds the answer.
        d->got_reports.emplace_back(report, report + length);
    } else {
        std::memset(report, 0, length);
        if (length) report[0] = 6;
        if (length > 1) report[1] = 0x60;  // nothing behind it: busy for ever
    }
    return true;
}

bool close_handle(Handle h) {
    record("CloseHandle");
    auto& vp = virtual_platform();
    if (auto* p = vp.serial_by_handle(h)) {
        // Only the handle is cleared: line state, time-outs and logs carry over to the next open.
        // Closing the same handle again finds nothing and returns false.
        p->handle = kInvalidHandle;
        return true;
    }
    if (auto* d = vp.hid_by_handle(h)) {
        d->handle = kInvalidHandle;
        return true;
    }
    return false;
}

uint32_t tick_ms() {
    // A loop that polls this without reading or sleeping sees no time pass.
    return virtual_platform().now_ms;
}

// Capture time stamps are real: the virtual clock only orders the time-outs.
uint64_t wall_clock_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

void sleep_ms(uint32_t ms) {
    // Returns at once; only the virtual clock moves.
    virtual_platform().now_ms += ms;
}

}  // namespace kq::platform

// Capture files of component tests: plain files (the permissions are the real platforms').
namespace kq::platform {
std::FILE* create_private_file(const char* path, bool append) {
    // Append keeps existing contents, while the other mode empties the file. Binary mode prevents
    // newline translation, and the result is null if the file cannot be opened.
    return std::fopen(path, append ? "ab" : "wb");
}
}  // namespace kq::platform
