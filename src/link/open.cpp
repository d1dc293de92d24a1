// Opening a reader by path, for the internal API: every open holds the open lock (one open,
// and one open report, at a time) and no reader's lock.
#include "link/api.h"
#include "link/registry.h"
#include "link/transport.h"

namespace kq::link {

ReaderHandle open_serial(const char* path, uint32_t baud) {
    if (!path || !*path) return kOpenFailed;
    const OpenScope open;
    return serial_open_path(path, baud);
}

ReaderHandle open_hid(const char* path) {
    const OpenScope open;
    return hid_open_reader(path);
}

ReaderHandle scan_hid() {
    const OpenScope open;
    return hid_find_reader();
}

uint16_t hid_report_length_of(ReaderHandle handle) {
    const Link* l = find_link(handle);
    return l && l->kind == kLinkHid ? l->hid_report_length : 0;
}

}  // namespace kq::link
