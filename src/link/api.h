// The library's internal API for the programs built with it (kovax, the PC/SC driver, the
// tests): opening readers by path, the HID scan, what an open tried (the open report), and
// what kind of link an open reader has. Each opened reader has a link of its own, used by
// the exports with its handle and closed by rf_usbclose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovax_qj.h"
#include "link/link.h"
#include "link/open_report.h"

namespace kq::link {

// The serial reader on `path` (a device path; on Windows a port name such as "COM3" or
// "\\.\COM12") at `baud` (a rate the link does not know becomes 9600), configured and asked
// for its status once: the handle, or KQ_E_OPEN, KQ_E_GET_STATE, KQ_E_SET_STATE, KQ_E_DENIED.
ReaderHandle open_serial(const char* path, uint32_t baud);
// The HID reader at `path` (vendor and product of the reader, a feature report the link can
// carry): the handle, or 0. Nothing is sent to it.
ReaderHandle open_hid(const char* path);
// The HID scan of rf_usbopen: the first present HID reader, or 0. Nothing is sent to it.
ReaderHandle scan_hid();
// Each open above forgets the open report of the one before and records its own attempts.

// The device path rf_usbopen's serial open takes for COM<n> (on Linux $KOVAX_QJ_COM<n> or
// /dev/ttyS<n-1>; on Windows the port's name); false when it does not fit `room`.
bool com_port_path(unsigned n, char* path, std::size_t room);

// The feature report length of an open HID reader (report ID included); 0 for another handle.
uint16_t hid_report_length_of(ReaderHandle handle);

}  // namespace kq::link
