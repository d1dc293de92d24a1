// The fuzz harness: input reading, guarded caller buffers, and the driver that runs export
// rows against a virtual reader answering from the input.
#include "harness.h"

#include "link/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/transport.h"

namespace kq::fuzz {

void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail);
    std::abort();
}

std::span<const uint8_t> Input::bytes(std::size_t n) {
    const std::size_t k = std::min(n, left());
    const std::span<const uint8_t> s(data_ + pos_, k);
    pos_ += k;
    return s;
}

uint8_t* Guarded::add(std::size_t room, bool input, std::span<const uint8_t> first, uint8_t fill) {
    const std::size_t canary = input ? 0 : kCanary;
    Block b{std::make_unique<uint8_t[]>(room + 2 * canary), canary, room, input, {}};
    uint8_t* m = b.memory.get();
    std::memset(m, kCanaryByte, room + 2 * canary);
    std::memset(m + canary, fill, room);
    if (!first.empty()) std::memcpy(m + canary, first.data(), std::min(room, first.size()));
    b.initial.assign(m + canary, m + canary + room);
    blocks_.push_back(std::move(b));
    return m + canary;
}

uint8_t* Guarded::buffer(std::size_t room, uint8_t fill) {
    return add(room, false, {}, fill);
}

uint8_t* Guarded::buffer(std::size_t room, std::span<const uint8_t> first) {
    return add(room, false, first, 0);
}

const uint8_t* Guarded::input(std::size_t room, std::span<const uint8_t> bytes) {
    return add(room, true, bytes, 0);
}

char* Guarded::text(std::span<const uint8_t> bytes) {
    return reinterpret_cast<char*>(add(bytes.size() + 1, true, bytes, 0));
}

const char* Guarded::chars_exact(std::size_t room, std::span<const uint8_t> bytes) {
    return reinterpret_cast<const char*>(add(room, true, bytes, 0));
}

void Guarded::check(const char* who) const {
    for (const Block& b : blocks_) {
        const uint8_t* m = b.memory.get();
        for (std::size_t i = 0; i < b.canary; ++i)
            if (m[i] != kCanaryByte || m[b.canary + b.room + i] != kCanaryByte)
                fail("write outside the caller's buffer by", who);
        // Inputs are the caller's: an export never writes into them.
        if (b.input && b.room && std::memcmp(m, b.initial.data(), b.room) != 0)
            fail("write into the caller's input by", who);
    }
}

bool Guarded::untouched() const {
    for (const Block& b : blocks_) {
        if (b.input || b.room == 0) continue;
        if (std::memcmp(b.memory.get() + b.canary, b.initial.data(), b.room) != 0) return false;
    }
    return true;
}

namespace {
struct Family {
    std::string name;
    std::span<const ExportRow> rows;
    unsigned flags = 0;
};
std::vector<Family>& families() {
    static std::vector<Family> all;
    return all;
}
}  // namespace

bool register_rows(const char* family, std::span<const ExportRow> rows, unsigned flags) {
    auto& all = families();
    all.push_back({family, rows, flags});
    std::sort(all.begin(), all.end(),
              [](const Family& a, const Family& b) { return a.name < b.name; });
    return true;
}

std::span<const ExportRow> family_rows(const char* family) {
    for (const Family& f : families())
        if (f.name == family) return f.rows;
    return {};
}

std::vector<ExportRow> all_rows() {
    std::vector<ExportRow> rows;
    for (const Family& f : families())
        for (ExportRow row : f.rows) {
            row.flags |= f.flags;
            rows.push_back(row);
        }
    return rows;
}

std::vector<std::string> family_counts() {
    std::vector<std::string> out;
    for (const Family& f : families()) out.push_back(f.name + " " + std::to_string(f.rows.size()));
    return out;
}

namespace {
ReaderHandle g_limit_of = 0;  // the reader whose link sets the limit
}  // namespace

uint32_t exchange_limit_ms() {
    const link::Link* l = link::find_link(g_limit_of);
    if (l && l->kind == link::kLinkHid)
        return 3 * (l->hid_reply_timeout + 2 * l->hid_poll_interval);
    // Wake (20 ms) and acknowledgement (2000 ms); each receive attempt ends at its first
    // silent read, and there are three.
    return 20 + 2000 + 3 * 2000;
}

link::Status checked_exchange(platform::Handle h, uint8_t code, std::span<const uint8_t> payload,
                              std::size_t room, link::Status send_failure) {
    auto& vp = sim::virtual_platform();
    g_limit_of = h;
    Guarded buffers;
    uint8_t* reply = buffers.buffer(room);
    const uint8_t length_before = link::reply_length;
    const uint32_t started = vp.now_ms;

    const link::Status sent =
        link::link_send(h, code, static_cast<uint8_t>(payload.size()), payload.data());
    if (sent != link::kOk && sent != send_failure) fail("link_send gave an unknown status");
    if (sent != link::kOk) return sent;
    const link::Status got = link::link_receive(h, reply, room);

    buffers.check("link_receive");
    if (vp.now_ms - started > exchange_limit_ms()) fail("exchange took too long");
    if (got != link::kOk) {
        if (!buffers.untouched()) fail("a failed reply was copied");
        if (link::reply_length != length_before) fail("a failed reply set reply_length");
    }
    return got;
}

namespace {

// Every command is answered from the input: a status (mostly 0) and up to 255 data bytes.
void answer_from_input(sim::Reader& reader, Input& in) {
    for (int code = 0; code < 256; ++code) {
        reader.on(static_cast<uint8_t>(code),
                  [&in, code](sim::Reader& r, std::span<const uint8_t> p) {
                      const uint8_t s = in.byte();
                      sim::Reply reply;
                      reply.status = s < 0xC0 ? 0 : static_cast<uint8_t>(s & 0x3F);
                      const auto data = in.bytes(in.byte());
                      reply.data.assign(data.begin(), data.end());
                      // The reader switches its check mode as a real one would, so that later
                      // replies still get past the check.
                      if (code == 0x4D && reply.status == 0 && !p.empty())
                          r.pending_check_mode = p[0];
                      return reply;
                  });
    }
}

// What the runs tried, printed when the fuzzer exits.
struct Tally {
    unsigned long long calls = 0;    // export calls
    unsigned long long refused = 0;  // of which refused with -48 or -49
    unsigned long long faulty = 0;   // of which under at least one reader fault
    unsigned long long hostile_handles = 0;
};
Tally tally;
void print_tally() {
    std::fprintf(stderr,
                 "kq-fuzz: %llu export calls, %llu refused with -48/-49, %llu with reader "
                 "faults, %llu with a zero, invalid or stale handle\n",
                 tally.calls, tally.refused, tally.faulty, tally.hostile_handles);
}

// Faults for the next call, drawn from one input byte; all of them end by themselves.
void draw_faults(sim::Reader& reader, Input& in) {
    const uint8_t f = in.byte();
    if (f & 0x7F) ++tally.faulty;
    sim::Faults faults;
    faults.damage_checks = f & 1;
    faults.lie_length = (f >> 1) & 1;
    if (f & 4) faults.noise.assign(1, in.byte());
    faults.busy_polls = (f >> 3) & 3;
    faults.wrong_report_id = (f >> 5) & 1;
    faults.no_end = (f >> 6) & 1;
    reader.faults = faults;
}

ReaderHandle draw_handle(Input& in, ReaderHandle open) {
    const uint8_t b = in.byte();
    if (b < 0xE0) return open;
    ++tally.hostile_handles;
    if (b < 0xF0) return 0;
    if (b < 0xF8) return -1;
    return static_cast<ReaderHandle>(0x100 + (b & 7));  // stale or unknown handles
}

// Report lengths that carry the open's status reply (shorter ones are fuzzed by hid_reply).
constexpr uint16_t kHidLengths[] = {257, 300, 65, 33};

}  // namespace

int run_rows(const uint8_t* data, std::size_t size, std::span<const ExportRow> rows) {
    if (rows.empty()) return 0;
    static const bool tally_printed_at_exit = std::atexit(print_tally) == 0;
    (void)tally_printed_at_exit;
    Input in(data, size);
    auto& vp = sim::virtual_platform();
    vp.reset();
    link::reset_link_state_for_tests();

    sim::Reader* reader = nullptr;
    if (in.byte() & 1) {
        auto& d = vp.add_hid(0x10C4, 0x82CD, kHidLengths[in.byte() % std::size(kHidLengths)]);
        reader = d.reader.get();
    } else {
        reader = vp.add_serial("COM1").reader.get();
    }
    ReaderHandle open = rf_usbopen();  // a healthy reader answers the open
    if (open <= 0) fail("the open of a healthy reader failed");
    g_limit_of = open;
    answer_from_input(*reader, in);

    Guarded buffers;
    for (int calls = 0; calls < 24 && in.left() > 0; ++calls) {
        const ExportRow& row = rows[in.byte() % rows.size()];
        draw_faults(*reader, in);
        buffers.clear();
        ExportCall call{in, draw_handle(in, open), buffers, open};
        // One call in eight of such a row passes null for one of its pointers.
        if (row.flags & kNullPointers) {
            const uint8_t pick = in.byte();
            if (pick >= 0xE0) call.null_mask = static_cast<uint8_t>(1u << (pick & 7));
        }
        const uint32_t sequence = link::frames_sent();
        const std::size_t received = reader->received.size();
        const std::size_t platform_calls = vp.calls.size();
        const uint32_t started = vp.now_ms;
        const uint32_t limit = exchange_limit_ms();

        const int32_t result = row.call(call);
        ++tally.calls;
        if (result == link::kRange || result == link::kForm) ++tally.refused;

        buffers.check(row.name);
        const uint32_t frames = link::frames_sent() - sequence;
        // An open makes at most two exchanges of its own beside those it counts.
        if (vp.now_ms - started > (frames + 2u) * std::max(limit, exchange_limit_ms()))
            fail("took longer than its exchanges allow:", row.name);
        if (result == link::kRange && !(row.flags & kRangeAfterExchange)) {
            // No I/O at all; a HID frame too long for one report is refused by the transport
            // after it took its sequence number, but before anything is sent.
            if (vp.calls.size() != platform_calls || reader->received.size() != received)
                fail("sent a command although it refused an argument:", row.name);
            if (!buffers.untouched()) fail("wrote although it refused an argument:", row.name);
        }
        if (result != 0 && (row.flags & kWritesOnlyOnSuccess) && !buffers.untouched())
            fail("wrote its output although it failed:", row.name);
    }
    return 0;
}

}  // namespace kq::fuzz
