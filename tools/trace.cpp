// Frame tracing for kovax: names of the reader's command codes and sub-functions (from the
// library's command tables), key masking, and the link observers that print both.
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cards/sub_functions.h"
#include "link/commands.h"
#include "link/key_bytes.h"
#include "link/trace.h"
#include "status_table.h"

namespace kq::tool {

namespace {

// The names of a command code: every export that sends it, each once ("a/b"). The table may
// already join several exports in one entry; those are split so that none shows twice.
std::string names_of(uint8_t code) {
    // Names keep the order of the table. With entries "a/b" and "b/c" for one code, the first
    // gives a and b, the second adds only c, and the result is "a/b/c".
    std::vector<std::string> names;
    for (const link::CommandInfo& c : link::kCommandTable) {
        if (c.code != code) continue;
        std::string_view all = c.export_name;
        while (!all.empty()) {
            const std::size_t slash = all.find('/');
            const std::string one(all.substr(0, slash));
            if (std::find(names.begin(), names.end(), one) == names.end()) names.push_back(one);
            // Without a further slash the rest becomes empty, which ends the loop. Otherwise it
            // moves past the slash, so "a/b" leaves "b".
            all = slash == std::string_view::npos ? std::string_view{} : all.substr(slash + 1);
        }
    }
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : "/") + n;
    return joined;
}

// Each byte adds three characters with a leading space, so the text can follow the "[n]" count
// directly. The mask test gets the byte's index, not its value, and a null test shows every byte.
std::string hex_bytes(std::span<const uint8_t> bytes, bool (*masked)(std::size_t, const void*),
                      const void* ctx) {
    std::string out;
    // Exactly a space, two hex digits and the terminating null.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (masked && masked(i, ctx)) {
            out += " **";
        } else {
            std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
            out += buf;
        }
    }
    return out;
}

// Only views the payload, so it must not outlive the formatting call that builds it.
struct CommandCtx {
    uint8_t code;
    std::span<const uint8_t> payload;
};

// State of the observers: the last command, to name and mask its reply.
bool g_show_keys = false;
// The reply observer is given no command code, so on_command must have run first for the same
// exchange.
uint8_t g_last_code = 0;
uint8_t g_last_payload[255];
std::size_t g_last_length = 0;

// The payload is copied because the reply is formatted in a later call. Only the copy is limited
// to 255 bytes; the printed line covers all n.
void on_command(uint8_t code, const uint8_t* payload, std::size_t n) {
    g_last_code = code;
    g_last_length = n < sizeof g_last_payload ? n : sizeof g_last_payload;
    if (g_last_length) std::memcpy(g_last_payload, payload, g_last_length);
    const std::string line = format_command(code, {payload, n}, g_show_keys);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A null data pointer becomes an empty span, printed as "[0]".
void on_reply(link::Status status, const uint8_t* data, std::size_t n) {
    const std::string line = format_reply(
        g_last_code, {g_last_payload, g_last_length}, status,
        data ? std::span<const uint8_t>(data, n) : std::span<const uint8_t>{}, g_show_keys);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string command_name(uint8_t code, std::span<const uint8_t> payload) {
    // The tag exchanges: the sub-function in the payload's first byte names the export.
    if (code == link::kCmdIso15693 || code == link::kCmdIcode) {
        const char* sub = nullptr;
        if (!payload.empty())
            sub = code == link::kCmdIso15693
                      ? cards::sub_function_name(cards::kIso15693Subs, payload[0])
                      : cards::sub_function_name(cards::kIcodeSubs, payload[0]);
        // Relies on both exchange codes having an entry in the command table, since the result is
        // dereferenced directly.
        return std::string(link::find_command(code)->export_name) + " " +
               (sub ? sub : "(unknown sub-function)");
    }
    const std::string names = names_of(code);
    return names.empty() ? "(unknown command)" : names;
}

// For code 0x10 and payload 01 0A, with no key bytes, the line is "trace: > 10 ", the name, then "
// [2] 01 0A".
std::string format_command(uint8_t code, std::span<const uint8_t> payload, bool show_keys) {
    char head[16];
    std::snprintf(head, sizeof head, "> %02X ", code);
    CommandCtx ctx{code, payload};
    // Captures nothing, so that unary plus can turn it into the plain function pointer hex_bytes
    // takes; the command reaches it through ctx.
    auto masked = [](std::size_t i, const void* c) {
        const auto* x = static_cast<const CommandCtx*>(c);
        return link::is_key_byte(x->code, x->payload, i);
    };
    char count[16];
    std::snprintf(count, sizeof count, " [%zu]", payload.size());
    return "trace: " + std::string(head) + command_name(code, payload) + count +
           hex_bytes(payload, show_keys ? nullptr : +masked, &ctx);
}

std::string format_reply(uint8_t code, std::span<const uint8_t> command_payload, int status,
                         std::span<const uint8_t> data, bool show_keys) {
    // A nonzero status ends the line here, and any data passed with it is not printed.
    if (status != 0) return "trace: < " + describe_status(status);
    // Which reply bytes are keys is decided from the command that was sent, so its payload is
    // needed here, not the reply's.
    CommandCtx ctx{code, command_payload};
    auto masked = [](std::size_t i, const void* c) {
        const auto* x = static_cast<const CommandCtx*>(c);
        return link::is_reply_key_byte(x->code, x->payload, i);
    };
    char count[16];
    std::snprintf(count, sizeof count, " [%zu]", data.size());
    return std::string("trace: < 0 ok") + count +
           hex_bytes(data, show_keys ? nullptr : +masked, &ctx);
}

void start_trace(bool show_keys) {
    // Set before the observers are installed, so the first traced frame already follows the
    // choice.
    g_show_keys = show_keys;
    link::trace_command = on_command;
    link::trace_reply = on_reply;
}

// Only unhooks the observers; the stored last command and the key setting stay as they are.
void stop_trace() {
    link::trace_command = nullptr;
    link::trace_reply = nullptr;
}

}  // namespace kq::tool
