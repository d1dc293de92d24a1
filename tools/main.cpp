// kovax: the command line of the kovax_qj library. Global options, the command table, help,
// and the mapping of failures to messages on standard error and exit codes.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kovax.h"
#include "link/capture.h"
#include "output.h"
#include "session.h"
#include "status_table.h"
#include "system.h"
#include "trace.h"

#ifndef KQ_TOOL_VERSION
#define KQ_TOOL_VERSION "0"
#endif

namespace kq::tool {

namespace {

const char* g_command = nullptr;  // the command being run, for the pointer to its help

const Command* find_command(const std::string& name) {
    for (const Command& c : all_commands())
        if (name == c.name) return &c;
    return nullptr;
}

// printf into a string: the help is gathered before it is printed or sent as one JSON string.
[[gnu::format(printf, 2, 3)]] void append_format(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

std::string usage_text() {
    std::string to;
    append_format(to,
                 "usage: kovax [options] [command [arguments]]\n"
                 "\n"
                 "%s\n"
                 "\n"
                 "options:\n"
                 "%s%s"
                 "  --json         exactly one JSON object on standard output, errors included\n"
                 "  --trace        each command and its reply on standard error: the command's\n"
                 "                 code and name, its payload, the reply's status and data, in\n"
                 "                 hex (not the framing bytes); key bytes shown as **\n"
                 "  --show-keys    with --trace or --capture: show (or store) key bytes too\n"
                 "  --capture FILE every frame on the line into the pcapng file FILE (created\n"
                 "                 0600), key bytes masked; kovax-sim --replay FILE serves it\n"
                 "  --help, -h     this text; kovax COMMAND --help for one command\n"
                 "  --version      versions of the tool and the library\n"
                 "\n"
                 "commands:\n",
                 tool_summary(), port_option_help(), sim_option_help());
    for (const Command& c : all_commands()) append_format(to, "  %-10s %s\n", c.name, c.summary);
    append_format(to,
                 "\n%s\n"
                 "Data go to standard output; errors go to standard error with the status code\n"
                 "and its name (kovax codes lists them all); kovax devices says why a reader\n"
                 "cannot be opened.\n"
                 "exit codes: 0 success, 1 refused by the reader or the card, 2 usage,\n"
                 "            3 no reader or port, 4 link failure\n",
                 default_open_help());
    return to;
}

std::string command_help_text(const Command& c) {
    std::string to;
    append_format(to, "usage: kovax [options] %s\n\n%s", c.synopsis, c.summary);
    append_format(to, ".\n%s%s", *c.help ? "\n" : "", c.help);
    return to;
}

struct Parsed {
    Options options;
    const Command* command = nullptr;
    std::vector<std::string> args;
    bool help = false;
    bool version = false;
};

Parsed parse(int argc, char** argv) {
    Parsed p;
    bool options_done = false;
    std::string command_name;
    // Reads OPTION's value, given as OPTION VALUE or OPTION=VALUE, into `to`; false when `a`
    // is not OPTION.
    const auto valued = [&](const std::string& a, int& i, const std::string& option,
                            const char* needs, std::string& to) {
        if (a != option && a.rfind(option + "=", 0) != 0) return false;
        const std::string missing = option + " needs " + needs;
        if (a == option) {
            if (i + 1 >= argc) throw usage_error(missing);
            to = argv[++i];
        } else {
            to = a.substr(option.size() + 1);
        }
        if (to.empty()) throw usage_error(missing);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!options_done) {
            if (a == "--") {
                options_done = true;
                continue;
            }
            if (a == "--help" || a == "-h") {
                p.help = true;
                continue;
            }
            if (a == "--version") {
                p.version = true;
                continue;
            }
            if (a == "--json") {
                p.options.json = true;
                continue;
            }
            if (a == "--trace") {
                p.options.trace = true;
                continue;
            }
            if (a == "--show-keys") {
                p.options.show_keys = true;
                continue;
            }
            if ((a == "--sim" || a.rfind("--sim=", 0) == 0) && *sim_refusal())
                throw usage_error(sim_refusal());
            if (valued(a, i, "--capture", "a file", p.options.capture)) continue;
            if (a == "--sim") {
                p.options.sim = true;
                continue;
            }
            if (a.rfind("--sim=", 0) == 0) {
                p.options.sim = true;
                p.options.sim_image = a.substr(6);
                if (p.options.sim_image.empty()) throw usage_error("--sim= needs a file");
                continue;
            }
            if (valued(a, i, "--port", "a device path", p.options.port)) continue;
        }
        if (!p.command && command_name.empty()) {
            if (a.size() > 1 && a[0] == '-') throw usage_error("unknown option " + a);
            command_name = a;
            if (command_name == "help") continue;
            p.command = find_command(a);
            if (!p.command)
                throw usage_error("unknown command " + a + " (kovax --help lists them)");
            continue;
        }
        if (command_name == "help" && !p.command) {
            p.command = find_command(a);
            if (!p.command) throw usage_error("unknown command " + a);
            p.help = true;
            continue;
        }
        p.args.push_back(a);
    }
    if (command_name == "help") p.help = true;
    if (p.options.sim && !p.options.port.empty())
        throw usage_error("--sim and --port cannot be used together");
    if (p.options.show_keys && !p.options.trace && p.options.capture.empty())
        throw usage_error("--show-keys only goes with --trace or --capture");
    if (!p.command && !p.help && !p.version) p.command = find_command("info");
    return p;
}

int run(int argc, char** argv) {
    const Parsed p = parse(argc, argv);
    if (p.version) {
        char library[20] = {};
        lib_ver(library);
        if (p.options.json) {
            Session none(p.options);
            Context(p.options, {}, none)
                .emit(Record{{"tool", KQ_TOOL_VERSION}, {"library", std::string(library)}});
        } else {
            std::printf("kovax %s (library %s)\n", KQ_TOOL_VERSION, library);
        }
        return kExitOk;
    }
    if (p.help) {
        const std::string help = p.command ? command_help_text(*p.command) : usage_text();
        if (p.options.json) {
            Session none(p.options);
            Context(p.options, {}, none).emit(Record{{"help", help}});
        } else {
            std::fputs(help.c_str(), stdout);
        }
        return kExitOk;
    }
    g_command = p.command->name;
    // The capture file is made before anything is opened, so that a bad path fails at once.
    if (!p.options.capture.empty() && !link::capture_start(p.options.capture.c_str(), p.options.show_keys))
        throw Failure(kExitUsage, "cannot create the capture file " + p.options.capture + ": " +
                                      std::strerror(errno));
    struct StopCapture {
        ~StopCapture() { link::capture_stop(); }
    } stop_capture;
    Session session(p.options);
    Context ctx(p.options, p.args, session);
    if (p.options.trace) start_trace(p.options.show_keys);
    struct StopTrace {
        ~StopTrace() { stop_trace(); }
    } stop;
    const int exit = p.command->run(ctx);
    // A command that prints nothing on success still gives --json its one object.
    if (p.options.json && !result_printed()) ctx.emit(Record{{"ok", true}});
    return exit;
}

// --json before "--" anywhere on the line, so that errors of the line itself are JSON too.
bool wants_json(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

// The one object of a failed run: {"error": {"code", "name", "message", "device"}, "exit"};
// code and name are null when no status of the library is involved, device when no device.
void print_json_error(const Failure& f) {
    std::string out = "{\"error\":{\"code\":";
    if (f.status != 0) {
        const StatusInfo* s = find_status(f.status);
        out += std::to_string(f.status) + ",\"name\":" +
               json_string(f.status > 0 ? "reader status" : s ? s->name : "unknown");
    } else {
        out += "null,\"name\":null";
    }
    out += ",\"message\":" + json_string(f.what());
    out += ",\"device\":" + (f.device.empty() ? std::string("null") : json_string(f.device));
    out += "},\"exit\":" + std::to_string(f.exit_code) + "}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

}  // namespace kq::tool

int main(int argc, char** argv) {
    using namespace kq::tool;
    const bool json = wants_json(argc, argv);
    try {
        const int exit = run(argc, argv);
        // What was printed must have reached its file, pipe or terminal.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw_output_failure();
        return exit;
    } catch (const Failure& f) {
        if (json && (!result_printed() || streaming_output())) print_json_error(f);
        // Every line of the message carries the tool's name, as one-line messages do.
        std::string message = f.what();
        for (std::size_t at = 0; (at = message.find('\n', at)) != std::string::npos; at += 8)
            message.replace(at, 1, "\nkovax: ");
        std::fprintf(stderr, "kovax: %s\n", message.c_str());
        // A pointer to the help for mistakes of the command line, to the command's own help
        // when the command is known, and none where the message already says where to look.
        if (f.about_the_command_line && message.find("--help") == std::string::npos)
            std::fprintf(stderr, "kovax: see kovax %s--help\n",
                         g_command ? (std::string(g_command) + " ").c_str() : "");
        return f.exit_code;
    } catch (const std::exception& e) {
        if (json && !result_printed()) print_json_error(Failure(kExitLink, e.what()));
        std::fprintf(stderr, "kovax: %s\n", e.what());
        return kExitLink;
    }
}
