// The frame of the kovax tool shared by every command family: the command table entry, the
// context a command runs in, the structured output and the errors that end a command.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kovax_qj.h"

namespace kq::tool {

// Exit codes of kovax.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // the reader or the card said no
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoReader = 3;  // no reader, or the port could not be opened
inline constexpr int kExitLink = 4;      // the link to the reader failed mid-command

using Bytes = std::vector<uint8_t>;

// A value of the structured output: text, a number, a flag, bytes (shown as hex), a list or
// a record of named values in their order.
struct Value;
using Record = std::vector<std::pair<std::string, Value>>;
using List = std::vector<Value>;
struct Value {
    struct Hex {
        Bytes bytes;
    };
    std::variant<std::string, long long, bool, Hex, List, Record> v;
    Value(std::string s) : v(std::move(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(long long n) : v(n) {}
    Value(int n) : v(static_cast<long long>(n)) {}
    Value(unsigned n) : v(static_cast<long long>(n)) {}
    Value(bool b) : v(b) {}
    Value(Hex h) : v(std::move(h)) {}
    Value(List l) : v(std::move(l)) {}
    Value(Record r) : v(std::move(r)) {}
};
inline Value hex(Bytes b) {
    return Value(Value::Hex{std::move(b)});
}

// Ends a command: a message for standard error and the exit code; with the library's status
// and the device concerned where there is one (both are part of the --json error object).
struct Failure : std::runtime_error {
    Failure(int exit, const std::string& message, int status_code = 0, std::string on = "")
        : std::runtime_error(message), exit_code(exit), status(status_code), device(std::move(on)) {}
    int exit_code;
    int status;          // 0 when no status of the library is involved
    std::string device;  // "" when no device is involved
    bool about_the_command_line = false;  // then the help is pointed to
};
// A usage error of the command line.
inline Failure usage_error(const std::string& message) {
    Failure f(kExitUsage, message);
    f.about_the_command_line = true;
    return f;
}

// The global options.
// A failed write or flush of standard output, as a Failure with exit 2 and the reason.
[[noreturn]] void throw_output_failure();

struct Options {
    std::string port;        // --port PATH: a serial reader on this device only
    bool sim = false;        // --sim: the built-in simulated reader
    std::string sim_image;   // --sim=FILE: a card image put in the simulated field
    bool json = false;       // --json
    bool trace = false;      // --trace
    bool show_keys = false;  // --show-keys
    std::string capture;     // --capture FILE: every frame into a pcapng file
};

class Session;

// What a command runs with: its own arguments, the global options, the reader (opened on
// first use) and the output.
class Context {
  public:
    Context(const Options& options, std::vector<std::string> args, Session& session)
        : options_(options), args_(std::move(args)), session_(session) {}
    const Options& options() const { return options_; }
    const std::vector<std::string>& args() const { return args_; }
    // The open reader's handle; opens it on first use (a Failure with exit 3 when none).
    ReaderHandle reader();
    // Closes the reader (one that went away), so that the next reader() opens it again.
    void drop_reader();
    // How the reader was reached: "usb", "serial", "simulated".
    std::string link() const;
    // The device path when the reader is on a serial port ("" for USB).
    std::string port() const;
    // Turns a nonzero status of `what` into a Failure with the status's name and exit code.
    void check(int status, const char* what) const;
    // Prints one record of data on standard output (text lines, or one JSON object).
    void emit(const Record& record) const;
    // Prints text that is already the run's one JSON object (or its text form) as it stands.
    void emit_text(const std::string& text) const;

  private:
    const Options& options_;
    std::vector<std::string> args_;
    Session& session_;
};

// One entry of the command table.
struct Command {
    const char* name;      // the first word on the command line
    const char* synopsis;  // what follows "kovax " in the usage lines
    const char* summary;   // one line for the list of commands
    const char* help;      // the command's --help text after its usage line (may be "")
    int (*run)(Context&);
};

// The families of commands, one file each (cmd_<family>.cpp).
std::span<const Command> info_commands();
std::span<const Command> devices_commands();
std::span<const Command> codes_commands();
std::span<const Command> reader_commands();
std::span<const Command> scan_commands();
std::span<const Command> mifare_commands();
std::span<const Command> iso15693_commands();
std::span<const Command> des_commands();
std::span<const Command> apdu_commands();

// Every command of the tool, in the order of the help text.
std::span<const Command> all_commands();

// Parses an unsigned number (decimal or 0x hex) in [0, max]; a usage error otherwise.
unsigned long parse_number(const std::string& text, unsigned long max, const char* what);
// Parses hex text (spaces and colons allowed between bytes); a usage error otherwise.
Bytes parse_hex(const std::string& text, const char* what);
// Upper-case hex, two digits per byte, no separators.
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace kq::tool
