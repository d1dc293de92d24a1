// Reader connection: the open that prefers a HID reader and falls back to COM1, and close.
#include "kovax_qj.h"
#include "link/export_lock.h"
#include "link/link.h"
#include "link/open_report.h"
#include "link/transport.h"

namespace kq::link {

ReaderHandle reader_open(int16_t index, uint32_t baud) {
    clear_open_attempts();
    const ReaderHandle hid = hid_find_reader();
    if (hid != 0) {
        link_kind = kLinkHid;
        return hid;
    }
    link_kind = kLinkSerial;
    return serial_open_port(index, baud);
}

}  // namespace kq::link

extern "C" {

int32_t KQ_API Open_USB(void) {
    using namespace kq::link;
    const ExportLock lock;
    const ReaderHandle h = reader_open(0, 115200);
    if (h <= 0) return h;
    unsigned char status_text[256] = {};  // room for any reply, not only the usual text
    if (rf_get_status(h, status_text) != kOk) {
        // The open found a reader that then did not answer: not usable after all.
        if (link_kind == kLinkHid) hid_note_not_answering(h);
        link_close(h);
        return 0;
    }
    return h;
}

int32_t KQ_API rf_usbopen(void) {
    const kq::link::ExportLock lock;
    return Open_USB();
}

int16_t KQ_API rf_usbclose(ReaderHandle icdev) {
    const kq::link::ExportLock lock;
    return kq::link::link_close(icdev);
}

int16_t KQ_API Close_USB(ReaderHandle icdev) {
    const kq::link::ExportLock lock;
    return kq::link::link_close(icdev);
}

}  // extern "C"
