// Opening and closing the reader of a kovax run.
#include "session.h"

#include <algorithm>

#include "devices.h"
#include "link/api.h"
#include "status_table.h"
#include "system.h"

namespace kq::tool {

std::string no_reader_message(int status, const std::vector<DeviceReport>& devices) {
    std::string why = status == 0 ? "a reader was found but did not answer its status query"
                                  : "rf_usbopen gave " + describe_status(status);
    // A device that is there but could not be used says what to do itself: then no
    // suggestion to attach a reader follows.
    const bool specific = std::any_of(devices.begin(), devices.end(), [](const DeviceReport& d) {
        return d.replies_damaged || (d.outcome != link::OpenOutcome::kNoDevice &&
                                     d.outcome != link::OpenOutcome::kNotAnswering &&
                                     d.outcome != link::OpenOutcome::kUsable);
    });
    return "no reader found: " + why + "." +
           (devices.empty() ? "" : "\nTried:" + describe_devices(devices)) + "\n" +
           no_reader_advice(specific);
}

Session::~Session() {
    if (handle_ > 0) rf_usbclose(handle_);
    handle_ = 0;
    sim_.reset();
}

void Session::close() {
    if (handle_ > 0) rf_usbclose(handle_);
    handle_ = 0;
}

std::string Session::link() const {
    if (sim_) return "simulated";
    return link::link_kind_of(handle_) == link::kLinkHid ? "usb" : "serial";
}

// A reader on one serial device only (the library's serial open of it, then the status query
// that ends every open); no HID reader is tried.
ReaderHandle Session::open_serial(const std::string& path, const char* where) {
    // Replies that all failed their checks: a line problem, said as such.
    const auto damaged = [&](int status) {
        return Failure(kExitNoReader,
                       std::string("cannot open ") + where + " " + path + ": " + kRepliesDamaged,
                       status, path);
    };
    const ReaderHandle h = open_serial_device(path);
    if (h <= 0) {
        // The attempt on this device (the library may record it under another name: then
        // its last serial attempt).
        std::string reason;
        const auto tried = explain_open(h, false, {path});
        const DeviceReport* on_path = nullptr;
        for (const DeviceReport& d : tried)
            if (d.kind == "serial" && (d.path == path || !on_path || on_path->path != path))
                on_path = &d;
        if (on_path && on_path->replies_damaged) throw damaged(h);
        if (on_path && on_path->outcome != link::OpenOutcome::kUsable)
            reason = reason_words(*on_path) + "\n";
        throw Failure(
            kExitNoReader,
            std::string("cannot open ") + where + " " + path + ": " + reason + describe_status(h) +
                (h == KQ_E_OPEN && reason.empty() ? "\nIs the reader on this port and powered?"
                                                  : ""),
            h, path);
    }
    unsigned char text[256] = {};
    const int st = rf_get_status(h, text);
    if (st != 0) {
        rf_usbclose(h);
        if (st == KQ_E_CHECK) throw damaged(st);
        throw Failure(kExitNoReader,
                      std::string("the reader on ") + path +
                          " did not answer its status query: " + describe_status(st),
                      st, path);
    }
    port_ = path;
    return h;
}

ReaderHandle Session::open() {
    if (handle_ > 0) return handle_;
    if (options_.sim) {
        sim_ = std::make_unique<SimHost>();
        std::string error;
        if (!options_.sim_image.empty() && !sim_->load_image(options_.sim_image, &error))
            throw usage_error(error);
        if (!sim_->start(&error)) throw Failure(kExitNoReader, error);
        handle_ = open_serial(sim_->path(), "the simulated reader on");
    } else if (!options_.port.empty()) {
        handle_ = open_serial(options_.port, "port");
    } else {
        const ReaderHandle h = rf_usbopen();
        if (h <= 0) {
            const auto devices = explain_open(h, true, {com1_path()});
            throw Failure(kExitNoReader, no_reader_message(h, devices), h,
                          devices.empty() ? com1_path() : devices.back().path);
        }
        handle_ = h;
        // A serial reader reached through COM1 keeps the device name it was found at.
        if (link::link_kind_of(h) == link::kLinkSerial) {
            port_ = com1_path();
        }
    }
    return handle_;
}

}  // namespace kq::tool
