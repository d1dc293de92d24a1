// kovax devices: every HID reader and serial port the library's open would try, in its order,
// with what opening each meets (the equivalent of nfc-list or pcsc_scan -r).
#include <cstdio>

#include "args.h"
#include "devices.h"
#include "kovax.h"
#include "link/api.h"
#include "session.h"

namespace kq::tool {

namespace {

std::string status_text_of(ReaderHandle h) {
    unsigned char text[256] = {};
    if (rf_get_status(h, text) != 0) return "";
    return reinterpret_cast<const char*>(text);
}

// A serial port that can be opened: whether a reader answers on it, and its status text.
void try_serial(const Options& global, DeviceReport& d) {
    Options one = global;
    one.sim = false;
    one.port = d.path;
    Session s(one);
    try {
        d.status_text = status_text_of(s.open());
        d.outcome = link::OpenOutcome::kUsable;
    } catch (const Failure& f) {
        const auto why = explain_open(f.status, false, {d.path});
        d = why.empty() ? d : why.back();
        if (d.outcome == link::OpenOutcome::kUsable) d.outcome = link::OpenOutcome::kNotAnswering;
        // Damaged replies to the status query of the open, or to the one that followed it.
        d.replies_damaged = d.outcome == link::OpenOutcome::kNotAnswering &&
                            (d.replies_damaged || f.status == KQ_E_CHECK);
    }
}

int run_devices(Context& ctx) {
    const Args a(ctx.args(), {});
    a.expect(0, 0, "devices");
    std::vector<DeviceReport> found;
    if (ctx.options().sim) {
        DeviceReport d;
        d.kind = "serial";
        d.status_text = status_text_of(ctx.reader());
        d.path = ctx.port();
        d.outcome = link::OpenOutcome::kUsable;
        found.push_back(d);
    } else {
        if (ctx.options().port.empty()) {
            bool hid_tried = false;
            for (const std::string& path : hid_reader_paths()) {
                DeviceReport d = probe_hid(path);
                // The library opens the first HID reader it can: that one answers for all.
                if (d.outcome == link::OpenOutcome::kUsable && !hid_tried) {
                    hid_tried = true;
                    const ReaderHandle h = rf_usbopen();
                    if (h > 0 && link::link_kind_of(h) == link::kLinkHid)
                        d.status_text = status_text_of(h);
                    else
                        d.outcome = link::OpenOutcome::kNotAnswering;
                    if (h > 0) rf_usbclose(h);
                }
                found.push_back(d);
            }
        }
        const std::string first = ctx.options().port.empty() ? com1_path() : ctx.options().port;
        DeviceReport serial = probe_serial(first);
        if (serial.outcome == link::OpenOutcome::kUsable) try_serial(ctx.options(), serial);
        found.push_back(serial);
        // The other ports a reader could be on, with what opening each meets. Nothing is
        // sent to them: another device (a modem, a GPS) may be listening there.
        if (ctx.options().port.empty())
            for (const std::string& path : serial_port_paths()) {
                if (path == first) continue;
                DeviceReport d = probe_serial(path);
                d.not_asked = d.outcome == link::OpenOutcome::kUsable;
                found.push_back(d);
            }
    }
    List rows;
    for (const DeviceReport& d : found) {
        Record r{{"kind", d.kind},
                 {"path", d.path},
                 {"state", link::open_outcome_name(d.outcome)},
                 {"reason", reason_words(d)}};
        if (d.holder_pid > 0) r.emplace_back("holder_pid", d.holder_pid);
        if (!d.holder_name.empty()) r.emplace_back("holder_name", d.holder_name);
        if (!d.status_text.empty()) r.emplace_back("status_text", d.status_text);
        rows.push_back(r);
    }
    if (ctx.options().json) {
        ctx.emit(Record{{"devices", rows}});
        return kExitOk;
    }
    std::string text;
    for (const DeviceReport& d : found) {
        char line[512];
        std::snprintf(line, sizeof line, "%-7s %-20s %s\n", d.kind.c_str(), d.path.c_str(),
                      reason_words(d).c_str());
        text += line;
    }
    ctx.emit_text(text);
    return kExitOk;
}

constexpr Command kCommands[] = {
    {"devices", "devices", "the readers and ports the open would try, and their state",
     "Lists every HID reader the system knows (found through sysfs, so that one this user\n"
     "may not open is listed too) and the serial port the library's open tries (COM1:\n"
     "KOVAX_QJ_COM1, else /dev/ttyS0; the --port device instead when given), in the order\n"
     "the open tries them, each with its state: usable (with the reader's status text),\n"
     "permission denied, held by another program (with its process), no such device, not\n"
     "a serial port, or no answer from the reader. Without --port the other serial ports\n"
     "follow (/dev/ttyUSB*, /dev/ttyACM*, and the /dev/ttyS* with a port behind them),\n"
     "each opened but sent nothing; --port PATH asks one of them for a reader. Always\n"
     "exits 0 when it could look.\n",
     run_devices},
};

}  // namespace

std::span<const Command> devices_commands() {
    return kCommands;
}

}  // namespace kq::tool
