// Opening and closing the reader of a kovax run.
#include "session.h"

#include <stdlib.h>

#include "link/link.h"
#include "link/transport.h"
#include "status_table.h"

namespace kq::tool {

std::string no_reader_message(int status) {
    std::string why = status == 0 ? "a reader was found but did not answer its status query"
                                  : "rf_usbopen gave " + describe_status(status);
    return "no reader found: " + why +
           ".\nAttach a USB reader, or name the serial port the reader is on with "
           "--port PATH (or set KOVAX_QJ_COM1=PATH); kovax --sim uses a simulated reader.";
}

Session::~Session() {
    if (handle_ > 0) rf_usbclose(handle_);
    handle_ = 0;
    sim_.reset();
}

std::string Session::link() const {
    if (sim_) return "simulated";
    return link::link_kind == link::kLinkHid ? "usb" : "serial";
}

// A reader on one serial device only: the library's serial open of COM1 with COM1 pointed at
// the device, then the status query that ends every open; no HID reader is tried.
ReaderHandle Session::open_serial(const std::string& path, const char* where) {
    setenv("KOVAX_QJ_COM1", path.c_str(), 1);
    link::link_kind = link::kLinkSerial;
    const ReaderHandle h = link::serial_open_port(0, 115200);
    if (h <= 0)
        throw Failure(kExitNoReader,
                      std::string("cannot open ") + where + " " + path + ": " + describe_status(h) +
                          (h == KQ_E_OPEN ? "\nIs the reader on this port and powered?" : ""));
    unsigned char text[256] = {};
    const int st = rf_get_status(h, text);
    if (st != 0) {
        rf_usbclose(h);
        throw Failure(kExitNoReader,
                      std::string("the reader on ") + path +
                          " did not answer its status query: " + describe_status(st));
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
        if (h <= 0) throw Failure(kExitNoReader, no_reader_message(h));
        handle_ = h;
        // A serial reader reached through COM1 keeps the device name it was found at.
        if (link::link_kind == link::kLinkSerial) {
            const char* env = getenv("KOVAX_QJ_COM1");
            port_ = env && *env ? env : "/dev/ttyS0";
        }
    }
    return handle_;
}

}  // namespace kq::tool
