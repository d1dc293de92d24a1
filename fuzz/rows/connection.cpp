// Export rows of the reader connection: open, close and the HID time-out setting.
#include "harness.h"

namespace kq::fuzz {

namespace {
const ExportRow kRows[] = {
    {"rf_usbopen",
     [](ExportCall& c) -> int32_t {
         const int32_t h = rf_usbopen();
         if (h > 0) c.reader = h;
         return h;
     }},
    {"Open_USB",
     [](ExportCall& c) -> int32_t {
         const int32_t h = Open_USB();
         if (h > 0) c.reader = h;
         return h;
     }},
    {"rf_usbclose", [](ExportCall& c) -> int32_t { return rf_usbclose(c.handle); }},
    {"Close_USB", [](ExportCall& c) -> int32_t { return Close_USB(c.handle); }},
    // Up to a minute: the virtual clock makes long time-outs cheap, and the busy faults end.
    {"usb_set_timeouts",
     [](ExportCall& c) -> int32_t {
         usb_set_timeouts(c.u16());
         return 0;
     }},
};
[[maybe_unused]] const bool registered = register_rows("connection", kRows);
}  // namespace

}  // namespace kq::fuzz
