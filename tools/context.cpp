// The context commands run in, and the argument parsers they share.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kovax.h"
#include "output.h"
#include "devices.h"
#include "session.h"
#include "status_table.h"

namespace kq::tool {

// Commands get their reader handle from the session and pass each library status to check, which
// turns a nonzero one into a Failure carrying the exit code. Results go through emit, which
// renders a record as JSON or text, and then emit_text, which flushes it at once and throws if the
// write fails. The parsers throw a usage error on malformed input, so a caller never receives a
// partly parsed value.
ReaderHandle Context::reader() {
    return session_.open();
}

void Context::drop_reader() {
    session_.close();
}

std::string Context::link() const {
    return session_.link();
}

std::string Context::port() const {
    return session_.port();
}

void Context::check(int status, const char* what) const {
    // Positive statuses throw as well as negative ones, so a caller that accepts one, as scan does
    // with absent(), must test for it before calling here.
    if (status == 0) return;
    // On a serial line, replies that keep failing their checks are a line problem.
    const bool damaged_line = status == KQ_E_CHECK && session_.is_open() && link() != "usb";
    throw Failure(exit_code_for(status),
                  std::string(what) + ": " + (damaged_line ? std::string(kRepliesDamaged) + " " : "") +
                      describe_status(status),
                  status, session_.port());
}

void Context::emit(const Record& record) const {
    emit_text(options_.json ? render_json(record) : render_text(record));
}

void Context::emit_text(const std::string& text) const {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The flush makes a failed write show up here, not at exit, and lets a reader of a pipe see
    // each scan --wait event as it happens. The result is noted as printed only after both steps
    // succeed.
    if (!written || std::fflush(stdout) != 0) throw_output_failure();
    note_result_printed();
}

void throw_output_failure() {
    // errno is saved first because later calls may change it; EIO stands in when none was set.
    const int why = errno ? errno : EIO;
    std::clearerr(stdout);
    throw Failure(kExitUsage, std::string("cannot write standard output: ") + std::strerror(why));
}

unsigned long parse_number(const std::string& text, unsigned long max, const char* what) {
    // A bare "0x" is not taken as hex: it is read as decimal and rejected at the x.
    const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = is_hex ? text.substr(2) : text;
    // Ten digits at most, leading zeros included, keep the value below 16^10 = 2^40, so the 64-bit
    // sum cannot overflow before the range test.
    if (digits.empty() || digits.size() > 10)
        throw usage_error(std::string("bad ") + what + ": " + text);
    unsigned long long value = 0;
    for (const char c : digits) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : is_hex && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
        if (d < 0) throw usage_error(std::string("bad ") + what + ": " + text);
        // For 0x1F: 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
        value = value * (is_hex ? 16 : 10) + static_cast<unsigned>(d);
    }
    if (value > max)
        throw usage_error(std::string(what) + " " + text + " is out of range (0 to " +
                          std::to_string(max) + ")");
    return static_cast<unsigned long>(value);
}

Bytes parse_hex(const std::string& text, const char* what) {
    Bytes out;
    // Holds the first digit of a byte until its second arrives; -1 means none is pending. Empty
    // text, or separators alone, gives an empty result without an error.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            // Separators may stand only between whole bytes: "04:A2" parses, "0 4A2" throws at the
            // space.
            if (high >= 0) throw usage_error(std::string("bad hex in ") + what + ": " + text);
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw usage_error(std::string("bad hex in ") + what + ": " + text);
        const int d = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) throw usage_error(std::string("odd number of hex digits in ") + what);
    return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace kq::tool
