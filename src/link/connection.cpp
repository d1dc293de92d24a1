// Reader connection: the open that prefers a HID reader and falls back to COM1, and close.
#include "kovax_qj.h"
#include "link/export_lock.h"
#include "link/link.h"
#include "link/open_report.h"
#include "link/transport.h"

namespace kq::link {

ReaderHandle reader_open(int16_t index, uint32_t baud) {
    const OpenScope open;
    const ReaderHandle hid = hid_find_reader();
    if (hid != 0) return hid;
    return serial_open_port(index, baud);
}

}  // namespace kq::link

extern "C" {

// Opens take the open lock, no reader's: an open in one thread waits for no other reader.
int32_t KQ_API Open_USB(void) {
    using namespace kq::link;
    const std::lock_guard<ReaderLock> lock(open_lock());
    const ReaderHandle h = reader_open(0, 115200);
    if (h <= 0) return h;
    unsigned char status_text[256] = {};  // room for any reply, not only the usual text
    if (rf_get_status(h, status_text) != kOk) {
        // The open found a reader that then did not answer: not usable after all.
        if (link_kind_of(h) == kLinkHid) hid_note_not_answering(h);
        rf_usbclose(h);
        return 0;
    }
    return h;
}

int32_t KQ_API rf_usbopen(void) {
    return Open_USB();
}

int16_t KQ_API rf_usbclose(ReaderHandle icdev) {
    const kq::link::ExportLock lock(icdev);
    return kq::link::link_close(icdev);
}

int16_t KQ_API Close_USB(ReaderHandle icdev) {
    return rf_usbclose(icdev);
}

}  // extern "C"
