// The IFD handler entry points pcscd calls (API version 3). pcscd calls from one thread per
// reader; each entry point holds the driver's lock for all it does. Each reader the driver
// opens has a link of its own in the library.
extern "C" {  // the headers declare C functions without saying so
#include <ifdhandler.h>
#include <reader.h>
}

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "card_reader.h"

using kq::pcsc::Reader;
using kq::pcsc::Result;

namespace {

constexpr unsigned kMaxReaders = 16;
constexpr const char* kVendorName = "KOVAX";
constexpr const char* kReaderType = "kovax_qj contactless reader";
constexpr DWORD kDriverVersion = 0x01000000;  // 1.0.0

Reader g_readers[kMaxReaders];

// One entry point at a time: the readers and their slots are the driver's shared state (each
// reader's exchanges hold that reader's own lock in the library besides).
std::recursive_mutex g_driver_mutex;
struct DriverLock {
    std::lock_guard<std::recursive_mutex> held{g_driver_mutex};
};

Reader* reader_of(DWORD lun) {
    const unsigned index = (lun >> 16) & 0xFFFF;
    return index < kMaxReaders ? &g_readers[index] : nullptr;
}

unsigned slot_of(DWORD lun) {
    return lun & 0xFFFF;
}

// The reader and slot of an open channel, or null.
Reader* open_slot(DWORD lun) {
    Reader* r = reader_of(lun);
    if (!r || !r->is_open() || slot_of(lun) >= kq::pcsc::kSlotCount) return nullptr;
    return r;
}

RESPONSECODE answer_bytes(const void* data, std::size_t n, PDWORD length, PUCHAR value) {
    if (*length < n) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(value, data, n);
    *length = static_cast<DWORD>(n);
    return IFD_SUCCESS;
}

RESPONSECODE answer_byte(UCHAR v, PDWORD length, PUCHAR value) {
    return answer_bytes(&v, 1, length, value);
}

RESPONSECODE answer_text(const char* text, PDWORD length, PUCHAR value) {
    return answer_bytes(text, std::strlen(text) + 1, length, value);
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    const DriverLock lock;
    Reader* r = reader_of(Lun);
    if (!r || !DeviceName) return IFD_COMMUNICATION_ERROR;
    auto name = kq::pcsc::parse_device_name(DeviceName);
    if (!name) return IFD_NO_SUCH_DEVICE;
    // pcscd refuses a reader.conf DEVICENAME that is not an existing path, so the SAM code
    // map cannot ride on it: readers whose firmware uses the ARM map are named by the
    // environment of pcscd, KOVAX_QJ_SAM_MAP=arm (read at each channel's creation).
    const char* map = std::getenv("KOVAX_QJ_SAM_MAP");
    name->arm_sam_map = map && std::strcmp(map, "arm") == 0;
    if (r->is_open()) r->close();
    return r->open(*name) ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
}

// A channel number N opens the library's serial port N (COMN: $KOVAX_QJ_COMN, else
// /dev/ttyS<N-1>) after a HID reader, as the library's own open does; 0 is COM1.
RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    const DriverLock lock;
    Reader* r = reader_of(Lun);
    if (!r || Channel > 255) return IFD_COMMUNICATION_ERROR;
    if (r->is_open()) r->close();
    const auto index = static_cast<int16_t>(Channel == 0 ? 0 : Channel - 1);
    return r->open_index(index) ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
}

// pcscd closes every slot of a reader; the first close ends the channel.
RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    const DriverLock lock;
    Reader* r = reader_of(Lun);
    if (!r) return IFD_COMMUNICATION_ERROR;
    r->close();
    return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    const DriverLock lock;
    if (!Length || !Value) return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
        case TAG_IFD_SLOTS_NUMBER:
            return answer_byte(kq::pcsc::kSlotCount, Length, Value);
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return answer_byte(kMaxReaders, Length, Value);
        case TAG_IFD_THREAD_SAFE:       // readers: every call is serialised inside
        case TAG_IFD_SLOT_THREAD_SAFE:  // slots: likewise
            return answer_byte(1, Length, Value);
        case SCARD_ATTR_VENDOR_NAME:
            return answer_text(kVendorName, Length, Value);
        case SCARD_ATTR_VENDOR_IFD_TYPE:
            return answer_text(kReaderType, Length, Value);
        case SCARD_ATTR_VENDOR_IFD_VERSION:
            return answer_bytes(&kDriverVersion, sizeof kDriverVersion, Length, Value);
        default:
            break;
    }
    Reader* r = open_slot(Lun);
    if (!r) return IFD_ERROR_TAG;
    const unsigned slot = slot_of(Lun);
    switch (Tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            const auto& atr = r->atr(slot);
            return answer_bytes(atr.bytes, atr.length, Length, Value);
        }
        case SCARD_ATTR_ICC_PRESENCE:  // 0 absent, 2 present (and, here, powered)
            return answer_byte(r->powered(slot) ? 2 : 0, Length, Value);
        case SCARD_ATTR_ICC_INTERFACE_STATUS:
            return answer_byte(r->powered(slot) ? 1 : 0, Length, Value);
        default:
            return IFD_ERROR_TAG;
    }
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
    return IFD_NOT_SUPPORTED;
}

// The reader runs the cards' protocols itself: T=0 and T=1 are both taken as they come.
RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
    const DriverLock lock;
    if (!open_slot(Lun)) return IFD_COMMUNICATION_ERROR;
    if (Protocol != SCARD_PROTOCOL_T0 && Protocol != SCARD_PROTOCOL_T1)
        return IFD_PROTOCOL_NOT_SUPPORTED;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    const DriverLock lock;
    if (AtrLength) {
        if (Atr && *AtrLength) std::memset(Atr, 0, *AtrLength);
    }
    const DWORD room = AtrLength ? *AtrLength : 0;
    if (AtrLength) *AtrLength = 0;
    Reader* r = open_slot(Lun);
    if (!r) return IFD_COMMUNICATION_ERROR;
    const unsigned slot = slot_of(Lun);
    switch (Action) {
        case IFD_POWER_DOWN:
            r->power_down(slot);
            return IFD_SUCCESS;
        case IFD_RESET:
            r->power_down(slot);
            [[fallthrough]];
        case IFD_POWER_UP: {
            const Result res = r->power_up(slot);
            if (res == Result::kCommunication) return IFD_COMMUNICATION_ERROR;
            if (res != Result::kOk) return IFD_ERROR_POWER_ACTION;
            const auto& atr = r->atr(slot);
            if (Atr && AtrLength && room >= atr.length) {
                std::memcpy(Atr, atr.bytes, atr.length);
                *AtrLength = static_cast<DWORD>(atr.length);
            }
            return IFD_SUCCESS;
        }
        default:
            return IFD_NOT_SUPPORTED;
    }
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    const DriverLock lock;
    if (!RxLength) return IFD_COMMUNICATION_ERROR;
    std::size_t room = *RxLength;
    *RxLength = 0;
    Reader* r = open_slot(Lun);
    if (!r || !TxBuffer || !RxBuffer) return IFD_COMMUNICATION_ERROR;
    const Result res = r->transmit(slot_of(Lun), {TxBuffer, TxLength}, RxBuffer, &room);
    if (res == Result::kAbsent) return IFD_ICC_NOT_PRESENT;
    if (res != Result::kOk) return IFD_COMMUNICATION_ERROR;
    *RxLength = static_cast<DWORD>(room);
    if (RecvPci) RecvPci->Protocol = SendPci.Protocol;
    return IFD_SUCCESS;
}

// No reader commands of its own: an empty list of features, nothing else.
RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR, DWORD,
                         LPDWORD pdwBytesReturned) {
    const DriverLock lock;
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    if (!open_slot(Lun)) return IFD_COMMUNICATION_ERROR;
    if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    const DriverLock lock;
    Reader* r = open_slot(Lun);
    if (!r) return IFD_COMMUNICATION_ERROR;
    switch (r->presence(slot_of(Lun))) {
        case Result::kOk:
            return IFD_ICC_PRESENT;
        case Result::kCommunication:
            return IFD_COMMUNICATION_ERROR;
        default:
            return IFD_ICC_NOT_PRESENT;
    }
}

}  // extern "C"
