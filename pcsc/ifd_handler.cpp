// The IFD handler entry points pcscd calls (API version 3). pcscd calls from one thread per
// reader (and may call the slots of one reader at once): each entry point holds its reader's
// own lock, so one reader's slots share its open device and no reader waits for another.
// There is no lock over all readers: each reader the driver opens has a link of its own in
// the library, whose calls on it take that reader's lock there.
extern "C" {  // the headers declare C functions without saying so
#include <ifdhandler.h>
#include <reader.h>
}

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "card_reader.h"

using kq::pcsc::Reader;
using kq::pcsc::Result;

namespace {

constexpr unsigned kMaxReaders = 16;
constexpr const char* kVendorName = "KOVAX";
constexpr const char* kReaderType = "kovax_qj contactless reader";
// Major, minor and build in one 32-bit value, 4 bytes whatever the size of DWORD.
constexpr uint32_t kDriverVersion = 0x01000000;  // 1.0.0

// One reader: its lock, its state, the name it was opened by and the slots pcscd has a
// channel open on (pcscd opens and closes each slot's channel; the first open opens the
// device, the last close closes it).
struct Channel {
    std::mutex lock;
    Reader reader;
    std::string device;
    uint32_t open_slots = 0;
};

Channel g_channels[kMaxReaders];

Channel* channel_of(DWORD lun) {
    const unsigned index = (lun >> 16) & 0xFFFF;
    return index < kMaxReaders ? &g_channels[index] : nullptr;
}

// The reader's slot behind the channel's PC/SC slot number.
std::optional<unsigned> slot_of(const Reader& r, DWORD lun) {
    if (!r.is_open()) return std::nullopt;
    return r.slot_at(lun & 0xFFFF);
}

// The configuration in pcscd's environment: the SAM code map and the reader's slots.
kq::pcsc::DeviceName configured(kq::pcsc::DeviceName name) {
    // pcscd refuses a reader.conf DEVICENAME that is not an existing path, so options
    // cannot ride on it: readers whose firmware uses the ARM map are named by the
    // environment of pcscd, KOVAX_QJ_SAM_MAP=arm (read at each reader's open).
    const char* map = std::getenv("KOVAX_QJ_SAM_MAP");
    name.arm_sam_map = map && std::strcmp(map, "arm") == 0;
    return name;
}

// The slot list of the driver's Info.plist (key KovaxSlots): the bundle's own, for this
// library in its Contents/Linux/, or, for the serial copy in the driver folder's serial/,
// the bundle's beside it. Empty when there is none.
std::string plist_slot_list() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&plist_slot_list), &info) || !info.dli_fname) return {};
    const std::string library = info.dli_fname;
    const auto slash = library.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : library.substr(0, slash);
    for (const std::string& path :
         {dir + "/../Info.plist", dir + "/../ifd-kovax_qj.bundle/Contents/Info.plist"}) {
        std::ifstream in(path);
        if (!in) continue;
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto key = text.find("<key>KovaxSlots</key>");
        if (key == std::string::npos) return {};
        const auto open = text.find("<string>", key);
        const auto close = text.find("</string>", open);
        if (open == std::string::npos || close == std::string::npos) return {};
        return text.substr(open + 8, close - open - 8);
    }
    return {};
}

// KOVAX_QJ_SLOTS in pcscd's environment, else the Info.plist's list; "auto" (or nothing):
// the slots whose card answers at open.
std::optional<kq::pcsc::SlotSet> configured_slots() {
    if (const char* list = std::getenv("KOVAX_QJ_SLOTS"); list && *list)
        return kq::pcsc::parse_slot_list(list);
    return kq::pcsc::parse_slot_list(plist_slot_list().c_str());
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

// Opens the channel of one slot: a reader open under the same device name is shared by its
// slots; another name (pcscd reusing the reader's number) closes it and opens anew.
template <class Open>
RESPONSECODE open_channel(Channel& c, DWORD lun, const std::string& device, Open open) {
    const unsigned slot = lun & 0xFFFF;
    if (slot >= kq::pcsc::kSlotCount) return IFD_COMMUNICATION_ERROR;
    const std::lock_guard lock(c.lock);
    if (c.reader.is_open() && c.device == device) {
        c.open_slots |= 1u << slot;
        return IFD_SUCCESS;
    }
    if (c.reader.is_open()) c.reader.close();
    c.open_slots = 0;
    if (!open()) return IFD_COMMUNICATION_ERROR;
    c.device = device;
    c.open_slots = 1u << slot;
    return IFD_SUCCESS;
}

// Runs `f(reader, slot)` under the channel's lock for a slot of an open reader; `missing`
// for a Lun that names no channel or no such slot.
template <class F>
RESPONSECODE with_slot(DWORD lun, RESPONSECODE missing, F f) {
    Channel* c = channel_of(lun);
    if (!c) return missing;
    const std::lock_guard lock(c->lock);
    const auto slot = slot_of(c->reader, lun);
    if (!slot) return missing;
    return f(c->reader, *slot);
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    Channel* c = channel_of(Lun);
    if (!c || !DeviceName) return IFD_COMMUNICATION_ERROR;
    auto name = kq::pcsc::parse_device_name(DeviceName);
    if (!name) return IFD_NO_SUCH_DEVICE;
    return open_channel(*c, Lun, DeviceName,
                        [&] { return c->reader.open(configured(*name), configured_slots()); });
}

// A channel number N opens the library's serial port N (COMN: $KOVAX_QJ_COMN, else
// /dev/ttyS<N-1>) after a HID reader, as the library's own open does; 0 is COM1.
RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    ::Channel* c = channel_of(Lun);
    if (!c || Channel > 255) return IFD_COMMUNICATION_ERROR;
    const auto index = static_cast<int16_t>(Channel == 0 ? 0 : Channel - 1);
    return open_channel(*c, Lun, "channel " + std::to_string(Channel),
                        [&] { return c->reader.open_index(index, configured_slots()); });
}

// pcscd closes every slot's channel; the last one closes the reader.
RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    Channel* c = channel_of(Lun);
    if (!c) return IFD_COMMUNICATION_ERROR;
    const std::lock_guard lock(c->lock);
    if (const auto slot = slot_of(c->reader, Lun)) c->reader.power_down(*slot);
    if ((Lun & 0xFFFF) < kq::pcsc::kSlotCount) c->open_slots &= ~(1u << (Lun & 0xFFFF));
    if (c->open_slots == 0) {
        c->reader.close();
        c->device.clear();
    }
    return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    if (!Length || !Value) return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return answer_byte(kMaxReaders, Length, Value);
        case TAG_IFD_THREAD_SAFE:       // readers: each has its own lock
        case TAG_IFD_SLOT_THREAD_SAFE:  // slots: serialised by their reader's lock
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
    Channel* c = channel_of(Lun);
    if (!c) return IFD_ERROR_TAG;
    const std::lock_guard lock(c->lock);
    Reader& r = c->reader;
    if (Tag == TAG_IFD_SLOTS_NUMBER) {
        if (!r.is_open()) return IFD_ERROR_TAG;
        return answer_byte(static_cast<UCHAR>(r.slot_count()), Length, Value);
    }
    const auto slot = slot_of(r, Lun);
    if (!slot) return IFD_ERROR_TAG;
    switch (Tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            const auto& atr = r.atr(*slot);
            return answer_bytes(atr.bytes, atr.length, Length, Value);
        }
        case SCARD_ATTR_ICC_PRESENCE:  // 0 absent, 2 present (and, here, powered)
            return answer_byte(r.powered(*slot) ? 2 : 0, Length, Value);
        case SCARD_ATTR_ICC_INTERFACE_STATUS:
            return answer_byte(r.powered(*slot) ? 1 : 0, Length, Value);
        default:
            return IFD_ERROR_TAG;
    }
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
    return IFD_NOT_SUPPORTED;
}

// The reader runs the cards' protocols itself: T=0 and T=1 are both taken as they come.
RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
    return with_slot(Lun, IFD_COMMUNICATION_ERROR, [&](Reader&, unsigned) {
        if (Protocol != SCARD_PROTOCOL_T0 && Protocol != SCARD_PROTOCOL_T1)
            return IFD_PROTOCOL_NOT_SUPPORTED;
        return IFD_SUCCESS;
    });
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    if (AtrLength) {
        if (Atr && *AtrLength) std::memset(Atr, 0, *AtrLength);
    }
    const DWORD room = AtrLength ? *AtrLength : 0;
    if (AtrLength) *AtrLength = 0;
    return with_slot(Lun, IFD_COMMUNICATION_ERROR, [&](Reader& r, unsigned slot) {
        switch (Action) {
            case IFD_POWER_DOWN:
                r.power_down(slot);
                return IFD_SUCCESS;
            case IFD_RESET:
                r.power_down(slot);
                [[fallthrough]];
            case IFD_POWER_UP: {
                const Result res = r.power_up(slot);
                if (res == Result::kCommunication) return IFD_COMMUNICATION_ERROR;
                if (res != Result::kOk) return IFD_ERROR_POWER_ACTION;
                const auto& atr = r.atr(slot);
                if (Atr && AtrLength && room >= atr.length) {
                    std::memcpy(Atr, atr.bytes, atr.length);
                    *AtrLength = static_cast<DWORD>(atr.length);
                }
                return IFD_SUCCESS;
            }
            default:
                return IFD_NOT_SUPPORTED;
        }
    });
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    if (!RxLength) return IFD_COMMUNICATION_ERROR;
    std::size_t room = *RxLength;
    *RxLength = 0;
    if (!TxBuffer || !RxBuffer) return IFD_COMMUNICATION_ERROR;
    return with_slot(Lun, IFD_COMMUNICATION_ERROR, [&](Reader& r, unsigned slot) {
        const Result res = r.transmit(slot, {TxBuffer, TxLength}, RxBuffer, &room);
        if (res == Result::kAbsent) return IFD_ICC_NOT_PRESENT;
        if (res != Result::kOk) return IFD_COMMUNICATION_ERROR;
        *RxLength = static_cast<DWORD>(room);
        if (RecvPci) RecvPci->Protocol = SendPci.Protocol;
        return IFD_SUCCESS;
    });
}

// No reader commands of its own: an empty list of features, nothing else.
RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR, DWORD,
                         LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    return with_slot(Lun, IFD_COMMUNICATION_ERROR, [&](Reader&, unsigned) {
        return dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST ? IFD_SUCCESS : IFD_NOT_SUPPORTED;
    });
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    return with_slot(Lun, IFD_COMMUNICATION_ERROR, [](Reader& r, unsigned slot) {
        switch (r.presence(slot)) {
            case Result::kOk:
                return IFD_ICC_PRESENT;
            case Result::kCommunication:
                return IFD_COMMUNICATION_ERROR;
            default:
                return IFD_ICC_NOT_PRESENT;
        }
    });
}

}  // extern "C"
