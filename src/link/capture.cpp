// The capture files: which handle writes to which file on which interface, masking of key
// bytes, and one pcapng block written and flushed per frame (so a crash loses nothing and a
// program reading a pipe sees each frame as it happens).
#include "link/capture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/frame.h"
#include "link/key_bytes.h"
#include "link/open_report.h"
#include "link/pcapng.h"
#include "link/registry.h"
#include "link/transport.h"
#include "platform/lock.h"
#include "platform/platform.h"
#include "platform/private_file.h"

namespace kq::link {

std::atomic<int> capture_handles{0};

namespace {

// Fixed tables, no allocation and nothing that throws: the Win32 DLL carries no C++ runtime
// threads (their TLS would outlive an unload). More files or readers than they hold go
// uncaptured; the open goes on.
constexpr std::size_t kPathRoom = 1024;
constexpr std::size_t kMaxSinks = 8;
constexpr std::size_t kMaxCreated = 16;

struct Sink {
    char path[kPathRoom] = {};
    std::FILE* file = nullptr;  // nullptr: a free entry
    uint32_t interfaces = 0;
    int users = 0;
    bool pinned = false;  // chosen by capture_start: stays open until capture_stop
    bool show_keys = false;
};

constexpr std::size_t kKeptPayload = 16;  // enough of a command to name its reply's key bytes

struct Captured {
    ReaderHandle handle = 0;  // 0: a free entry
    Sink* sink = nullptr;
    uint32_t interface_id = 0;
    uint8_t last_command = 0;
    uint8_t last_payload[kKeptPayload] = {};
    std::size_t last_length = 0;
};

platform::Lock g_mutex;
Sink g_sinks[kMaxSinks];
char g_created[kMaxCreated][kPathRoom];  // files this process made: a later open appends to them
std::size_t g_created_count = 0;
Sink* g_started = nullptr;
Captured g_captured[kMaxLinks];

bool write_block(Sink& s, const uint8_t* block, std::size_t n) {
    return std::fwrite(block, 1, n, s.file) == n && std::fflush(s.file) == 0;
}

// Opens (or reuses) the sink of `path`; nullptr when the file cannot be created.
Sink* sink_for(const char* path, bool show_keys, bool fresh) {
    if (std::strlen(path) >= kPathRoom) return nullptr;
    if (!fresh)
        for (auto& s : g_sinks)
            if (s.file && std::strcmp(s.path, path) == 0) return &s;
    Sink* s = nullptr;
    for (auto& free_sink : g_sinks)
        if (!free_sink.file) {
            s = &free_sink;
            break;
        }
    if (!s) return nullptr;
    bool made_before = false;
    for (std::size_t i = 0; i < g_created_count; ++i)
        made_before |= std::strcmp(g_created[i], path) == 0;
    std::FILE* f = platform::create_private_file(path, made_before && !fresh);
    if (!f) return nullptr;
    *s = Sink{};
    std::memcpy(s->path, path, std::strlen(path) + 1);
    s->file = f;
    s->show_keys = show_keys;
    uint8_t block[pcapng::kMaxTextBlock];
    const std::size_t n = pcapng::section_header("kovax_qj", block);
    if (!write_block(*s, block, n)) {
        std::fclose(f);
        s->file = nullptr;
        return nullptr;
    }
    if (!made_before && g_created_count < kMaxCreated)
        std::memcpy(g_created[g_created_count++], path, std::strlen(path) + 1);
    return s;
}

void close_if_unused(Sink* s) {
    if (s->users > 0 || s->pinned) return;
    std::fclose(s->file);
    if (g_started == s) g_started = nullptr;
    *s = Sink{};
}

// The entry of `handle`; with 0, a free entry.
Captured* find(ReaderHandle handle) {
    for (Captured& c : g_captured)
        if (c.handle == handle) return &c;
    return nullptr;
}

void detach_locked(ReaderHandle handle) {
    Captured* c = find(handle);
    if (!c) return;
    Sink* s = c->sink;
    *c = Captured{};
    s->users--;
    capture_handles.fetch_sub(1);
    close_if_unused(s);
}

void write_packet(Captured& c, uint8_t flags, std::span<const uint8_t> frame) {
    uint8_t block[pcapng::kMaxPacketBlock];
    const Link* link = find_link(c.handle);
    const uint8_t mode = (flags & pcapng::kHid) || !link ? 0 : link->check_mode.load();
    const std::size_t n =
        pcapng::packet(c.interface_id, platform::wall_clock_us(), flags, mode, frame, block);
    write_block(*c.sink, block, n);  // a full disk ends the capture's growth, not the exchange
}

void note_command(Captured& c, uint8_t code, std::span<const uint8_t> payload) {
    c.last_command = code;
    c.last_length = payload.size() < kKeptPayload ? payload.size() : kKeptPayload;
    if (c.last_length) std::memcpy(c.last_payload, payload.data(), c.last_length);
}


// Sets the key bytes among the `n` payload or data bytes at `bytes` to 0, judged on a copy so
// that masking one byte never changes which others are keys; true when there were any.
bool mask_bytes(uint8_t* bytes, std::size_t n, bool from_reader, uint8_t code,
                std::span<const uint8_t> command_payload) {
    uint8_t original[300];
    std::memcpy(original, bytes, n);
    bool masked = false;
    for (std::size_t i = 0; i < n; ++i) {
        const bool key = from_reader ? is_reply_key_byte(code, command_payload, i)
                                     : is_key_byte(code, {original, n}, i);
        if (key) {
            bytes[i] = 0;
            masked = true;
        }
    }
    return masked;
}
}  // namespace

bool mask_serial_body(std::span<uint8_t> body, bool from_reader, uint8_t command,
                      std::span<const uint8_t> command_payload) {
    // Sequence, command or status, length, payload or data, check field.
    if (body.size() < 3) return false;
    const std::size_t n = body[2] < body.size() - 3 ? body[2] : body.size() - 3;
    if (!mask_bytes(body.data() + 3, n, from_reader, from_reader ? command : body[1],
                    command_payload))
        return false;
    for (std::size_t i = 3 + n; i < body.size(); ++i) body[i] = 0;  // the check field
    return true;
}

bool mask_hid_report(std::span<uint8_t> report, bool from_reader, uint8_t command,
                     std::span<const uint8_t> command_payload) {
    // Report ID, lead byte, sequence, command or status, length, data, check byte.
    if (report.size() < 5 || report[1] != kHidLead) return false;
    const std::size_t room = report.size() - 5;
    const std::size_t n = report[4] < room ? report[4] : room;
    if (!mask_bytes(report.data() + 5, n, from_reader, from_reader ? command : report[3],
                    command_payload))
        return false;
    if (5 + n < report.size()) report[5 + n] = 0;
    return true;
}

bool capture_start(const char* path, bool show_keys) {
    const std::lock_guard<platform::Lock> lock(g_mutex);
    Sink* s = sink_for(path, show_keys, true);
    if (!s) return false;
    s->pinned = true;
    g_started = s;
    return true;
}

void capture_stop() {
    const std::lock_guard<platform::Lock> lock(g_mutex);
    if (!g_started) return;
    Sink* s = g_started;
    g_started = nullptr;
    s->pinned = false;
    close_if_unused(s);
}

namespace {
void attach_locked(ReaderHandle handle, int32_t kind, const char* name) {
    detach_locked(handle);  // a handle number seen again without its close
    Sink* s = g_started;
    if (!s) {
        const char* env = std::getenv("KOVAX_QJ_CAPTURE");
        if (!env || !*env) return;
        s = sink_for(env, false, false);
        if (!s) return;
    }
    Captured* slot = find(0);  // a free entry
    if (!slot) {
        close_if_unused(s);
        return;
    }
    const bool hid = kind == kLinkHid;
    char description[kPathRoom * 2 + 96];
    int at = std::snprintf(description, sizeof description, "kovax_qj reader on %s%s",
                           hid ? "USB HID " : "serial port ", name);
    // The device a serial port name stood for, as the platform's open recorded it.
    if (!hid && open_attempt_count() > 0 && at > 0 &&
        static_cast<std::size_t>(at) < sizeof description) {
        const char* path = open_attempt(open_attempt_count() - 1).path;
        if (*path && std::strcmp(path, name) != 0)
            at += std::snprintf(description + at, sizeof description - at, " (%s)", path);
    }
    if (hid && at > 0 && static_cast<std::size_t>(at) < sizeof description) {
        const Link* link = find_link(handle);
        std::snprintf(description + at, sizeof description - at, ", feature report %u bytes",
                      link ? static_cast<unsigned>(link->hid_report_length) : 0u);
    }
    uint8_t block[pcapng::kMaxTextBlock];
    const std::size_t n = pcapng::interface_description(name, description, block);
    if (!write_block(*s, block, n)) {
        close_if_unused(s);
        return;
    }
    slot->handle = handle;
    slot->sink = s;
    slot->interface_id = s->interfaces++;
    s->users++;
    capture_handles.fetch_add(1);
}
}  // namespace

void capture_attach(ReaderHandle handle, int32_t kind, const char* name) {
    const std::lock_guard<platform::Lock> lock(g_mutex);
    attach_locked(handle, kind, name);
}

void capture_detach(ReaderHandle handle) {
    const std::lock_guard<platform::Lock> lock(g_mutex);
    detach_locked(handle);
}

void capture_serial_command(ReaderHandle handle, std::span<const uint8_t> wire) {
    const std::lock_guard<platform::Lock> lock(g_mutex);
    Captured* c = find(handle);
    if (!c) return;
    SerialBodyReader reader;
    for (uint8_t b : wire)
        if (reader.take(b) != SerialBodyReader::Step::kMore) break;
    uint8_t body[kSerialReplyRoom];
    const std::span<const uint8_t> got = reader.body();
    std::memcpy(body, got.data(), got.size());
    const std::span<uint8_t> b(body, got.size());
    if (b.size() >= 3)
        note_command(*c, b[1], b.subspan(3, std::min<std::size_t>(b[2], b.size() - 3)));
    uint8_t flags = 0;
    if (!c->sink->show_keys && mask_serial_body(b, false, 0, {})) flags |= pcapng::kMasked;
    if (!(flags & pcapng::kMasked)) {
        write_packet(*c, flags, wire);
        return;
    }
    uint8_t stuffed[kSerialWireRoom];
    write_packet(*c, flags, {stuffed, stuff_serial(b, stuffed)});
}

void capture_serial_reply(ReaderHandle handle, std::span<const uint8_t> body) {
    const std::lock_guard<platform::Lock> lock(g_mutex);
    Captured* c = find(handle);
    if (!c) return;
    uint8_t copy[kSerialReplyRoom];
    const std::size_t n = body.size() < sizeof copy ? body.size() : sizeof copy;
    std::memcpy(copy, body.data(), n);
    uint8_t flags = pcapng::kFromReader;
    if (!c->sink->show_keys &&
        mask_serial_body({copy, n}, true, c->last_command, {c->last_payload, c->last_length}))
        flags |= pcapng::kMasked;
    uint8_t stuffed[kSerialWireRoom];
    write_packet(*c, flags, {stuffed, stuff_serial({copy, n}, stuffed)});
}

void capture_hid_report(ReaderHandle handle, bool from_reader, std::span<const uint8_t> report) {
    const std::lock_guard<platform::Lock> lock(g_mutex);
    Captured* c = find(handle);
    if (!c) return;
    uint8_t copy[300];
    const std::size_t n = report.size() < sizeof copy ? report.size() : sizeof copy;
    std::memcpy(copy, report.data(), n);
    const std::span<uint8_t> r(copy, n);
    if (!from_reader && n >= 5 && r[1] == kHidLead)
        note_command(*c, r[3], r.subspan(5, std::min<std::size_t>(r[4], n - 5)));
    uint8_t flags = pcapng::kHid | (from_reader ? pcapng::kFromReader : 0);
    if (!c->sink->show_keys &&
        mask_hid_report(r, from_reader, c->last_command, {c->last_payload, c->last_length}))
        flags |= pcapng::kMasked;
    write_packet(*c, flags, r);
}

}  // namespace kq::link
