// The reader's slots over the library's exports: opening by device name, finding and
// activating the card in the field, the contact slots, presence checks that keep a session.
#include "card_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "kovax_qj.h"
#include "link/api.h"

namespace kq::pcsc {

namespace {
constexpr std::size_t kRoom = 256;  // every reply of the library fits
// The serial port index whose path the driver hands the library: the library opens
// "COM<index + 1>" at the path in $KOVAX_QJ_COM<index + 1>, and this name is the driver's.
// Bytes of a command payload around the APDU.
constexpr std::size_t kTransparentHeader = 4;  // rf_pro_trn, rf_apdu_trn: h0 h1 h2 n
constexpr std::size_t kSamBlockHeader = 3;     // rf_sam_sel_trn, rf_cpu_trn: h0 h1 n
constexpr std::size_t kArmHeader = 1;          // ARM_sam_sel_trn: n
constexpr std::size_t kHidFrameBytes = 7;      // lead, sequence, command, length, check, DLE ETX
constexpr uint8_t kWakeUpB = 0x08;             // type B request parameter: WUPB
constexpr uint8_t kVicinityAddressed = 0x02;   // ISO 15693 mode: addressed to a UID

bool ok(int16_t s) {
    return s == KQ_OK;
}

// The library's result as the driver reports it: the link failed (negative), or the reader
// answered that the card did not (positive).
Result failed(int16_t s) {
    return s < 0 ? Result::kCommunication : Result::kAbsent;
}

std::size_t reply_count() {
    const int n = rf_get_datalen();
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// What selecting a MIFARE card gave: the request's tag type, the serial number and the SAK.
struct MifareSelection {
    unsigned short type = 0;
    kq_ulong snr = 0;
    unsigned char sak[kRoom] = {};
};

// Request, anticollision and select of a MIFARE card in the field. With `retry`, a second
// request follows a failed first one (a card knocked back to idle by the first answers the
// second); with `only`, a card of another serial number is not selected.
bool select_mifare(int32_t h, MifareSelection& m, bool retry = false,
                   std::optional<uint32_t> only = std::nullopt) {
    const bool requested =
        ok(rf_request(h, 1, &m.type)) || (retry && ok(rf_request(h, 1, &m.type)));
    return requested && ok(rf_anticoll(h, 0, &m.snr)) &&
           (!only || static_cast<uint32_t>(m.snr) == *only) && ok(rf_select(h, m.snr, m.sak));
}
}  // namespace

// The storage-card commands' view of the selected MIFARE Classic card.
class Reader::MifareOps : public MifareAccess {
  public:
    explicit MifareOps(Reader& r) : r_(r) {}
    bool authenticate(uint8_t block, bool key_b, const Key& key) override {
        // Mode 0 is key A, mode 4 key B; the card address is the sector as the library
        // counts them, block / 4.
        const int16_t s = rf_authentication_key(r_.handle_, key_b ? 4 : 0,
                                                mifare_reader_sector(block), key.data());
        if (ok(s)) return true;
        r_.reselect_mifare(false);  // a card that failed an authentication has to be woken
        return false;
    }
    bool read(uint8_t block, uint8_t out[16]) override {
        if (ok(rf_read(r_.handle_, block, out))) return true;
        r_.reselect_mifare(false);
        return false;
    }
    bool write(uint8_t block, const uint8_t data[16]) override {
        if (ok(rf_write(r_.handle_, block, data))) return true;
        r_.reselect_mifare(false);
        return false;
    }

  private:
    Reader& r_;
};

// The largest payload one frame carries: 255, and on HID what the feature report holds
// (a longer HID frame would be cut to the report and never reach the reader whole).
std::size_t Reader::max_payload() const {
    if (link_kind_ != link::kLinkHid) return link::kMaxPayload;
    const std::size_t frame = hid_report_length_ > 1 ? hid_report_length_ - 1u : 0u;
    return frame > kHidFrameBytes ? std::min(link::kMaxPayload, frame - kHidFrameBytes) : 0;
}

bool Reader::open(const DeviceName& name) {
    arm_sam_map_ = name.arm_sam_map;
    int32_t h = 0;
    if (name.kind == DeviceName::Kind::kSerial) {
        h = link::open_serial(name.path.c_str(), 115200);
    } else {
        std::string path = name.path;
        if (name.kind == DeviceName::Kind::kUsb)
            path = name.bus >= 0 ? hidraw_of_usb_device(name.bus, name.device) : std::string();
        if (path.empty())
            h = name.bus >= 0 ? 0 : link::scan_hid();  // no place named: the first
        else
            h = link::open_hid(path.c_str());
    }
    return take(h);
}

bool Reader::open_index(int16_t index) {
    const int32_t h = link::reader_open(index, 115200);
    return take(h);
}

bool Reader::take(int32_t h) {
    if (h <= 0) return false;
    handle_ = h;
    link_kind_ = link::link_kind_of(h);
    hid_report_length_ = link::hid_report_length_of(h);
    unsigned char status[kRoom] = {};
    if (!ok(rf_get_status(handle_, status))) {
        close();
        return false;
    }
    return true;
}

void Reader::close() {
    if (handle_ > 0) {
        for (unsigned s = 0; s < kSlotCount; ++s) power_down(s);
        rf_usbclose(handle_);
    }
    handle_ = 0;
    keys_.wipe();
    field_ = Field{};
}

const Atr& Reader::atr(unsigned slot) const {
    return slot == kFieldSlot ? field_.atr : contacts_[slot - kFirstSamSlot].atr;
}

bool Reader::powered(unsigned slot) const {
    return slot == kFieldSlot ? field_.card != Card::kNone
                              : contacts_[slot - kFirstSamSlot].powered;
}

// ---- the contactless field ----

// Finds the card in the field and activates it: an ISO 14443-4 type A card, a MIFARE
// Classic card, a type B card, an ISO 15693 tag, in this order (a type A card that takes
// the protocol activation is a CPU card even if it also answers as a memory card).
bool Reader::detect_field() {
    Field f;
    unsigned char reply[kRoom] = {};
    unsigned char uid[4] = {};
    const bool have_uid = ok(SeekCard(handle_, uid));
    if (ok(rf_pro_rst(handle_, reply))) {
        const std::size_t n = reply_count();
        f.card = Card::kCpuA;
        f.atr = atr_from_ats({reply, n});
        // The historical bytes are the ATR's after its four leading bytes, without TCK.
        f.historical_length = f.atr.length - 5;
        std::memcpy(f.historical, f.atr.bytes + 4, f.historical_length);
        if (have_uid) {
            std::memcpy(f.id, uid, 4);
            f.id_length = 4;
        }
        field_ = f;
        return true;
    }
    MifareSelection m;
    if (select_mifare(handle_, m)) {
        const unsigned char* sak = m.sak;
        f.card = Card::kMifare;
        f.snr = static_cast<uint32_t>(m.snr);
        std::memcpy(f.id, &f.snr, 4);
        f.id_length = 4;
        uint16_t name = kNameMifare1K;
        f.mifare.blocks = 64;
        if (sak[0] == 0x18 || (sak[0] == 0 && m.type == 0x0002)) {
            name = kNameMifare4K;
            f.mifare.blocks = 256;
        } else if (sak[0] == 0x09) {
            name = kNameMifareMini;
            f.mifare.blocks = 20;
        }
        f.atr = atr_storage(kStandardIso14443A3, name);
        field_ = f;
        return true;
    }
    std::memset(reply, 0, sizeof reply);
    if (ok(rf_requestb(handle_, 0x00, kWakeUpB, 0x00, reply)) && reply_count() >= 12 &&
        reply[0] == 0x50) {
        kq_ulong pupi = 0;
        std::memcpy(&pupi, reply + 1, 4);
        // ATTRIB: CID 0; default timings; FSDI 8 (256 bytes) at 106 kbit/s; ISO 14443-4.
        if (ok(rf_attrib(handle_, pupi, 0x00, 0x00, 0x08, 0x01))) {
            f.card = Card::kCpuB;
            f.pupi = static_cast<uint32_t>(pupi);
            std::memcpy(f.id, reply + 1, 4);
            f.id_length = 4;
            // The ATTRIB answer (and its MBLI) is not handed back by the library: MBLI 0,
            // "no information".
            f.atr = atr_from_atqb({reply, 12}, 0);
            std::memcpy(f.historical, reply + 5, 7);
            f.historical_length = 7;
            field_ = f;
            return true;
        }
    }
    unsigned char inventory[145 + 16] = {};
    if (ok(rf_inventory(handle_, 0x00, 0x00, inventory)) && inventory[0] >= 9) {
        f.card = Card::kVicinity;
        std::memcpy(f.id, inventory + 2, 8);  // after the count and the DSFID
        f.id_length = 8;
        f.atr = atr_storage(kStandardIso15693Part3, kNameNotGiven);
        field_ = f;
        return true;
    }
    return false;
}

// Whether a card is in the field, with no card powered: the families' requests only. A
// reader that does not answer the first is not asked the others.
Result Reader::probe_field() {
    unsigned short type = 0;
    unsigned char out[kRoom] = {};
    const int16_t first = rf_request(handle_, 1, &type);
    if (first < 0) return Result::kCommunication;
    if (ok(first) || ok(SeekCard(handle_, out)) ||
        ok(rf_requestb(handle_, 0x00, kWakeUpB, 0x00, out)))
        return Result::kOk;
    unsigned char inventory[145 + 16] = {};
    return ok(rf_inventory(handle_, 0x00, 0x00, inventory)) ? Result::kOk : Result::kAbsent;
}

// Selects the MIFARE card of the session again, and authenticates the sector that was
// open before; false when the card is no longer there.
bool Reader::reselect_mifare(bool authenticate_again) {
    MifareSelection selected;
    if (!select_mifare(handle_, selected, true, field_.snr)) {
        field_.mifare.forget();
        return false;
    }
    MifareSession& m = field_.mifare;
    if (!authenticate_again || m.auth_sector < 0) {
        m.forget();
        return true;
    }
    if (!ok(rf_authentication_key(handle_, m.auth_key_b ? 4 : 0, mifare_reader_sector(m.auth_block),
                                  m.auth_key.data()))) {
        m.forget();
        // The card is there; a key that no longer opens the sector leaves it idle.
        MifareSelection again;
        return select_mifare(handle_, again);
    }
    return true;
}

// Whether the powered card still answers, without changing what the session has set up.
bool Reader::field_still_there() {
    unsigned char reply[kRoom] = {};
    switch (field_.card) {
        case Card::kCpuA: {
            // An empty block: the card answers (an APDU error at most) and keeps its state.
            unsigned char block[4] = {0, 0, 0, 0};
            return ok(rf_pro_trn(handle_, block, reply));
        }
        case Card::kCpuB:
            return ok(rf_apdu_trn(handle_, 0, 0, 0, 0, reply, reply));
        case Card::kMifare:
            return reselect_mifare(true);
        case Card::kVicinity: {
            unsigned char info[kRoom] = {};
            return ok(rf_get_sysinfo(handle_, kVicinityAddressed, field_.id, info));
        }
        case Card::kNone:
            break;
    }
    return false;
}

std::size_t Reader::vicinity_command(std::span<const uint8_t> bytes, uint8_t* out) {
    const auto a = parse_apdu(bytes);
    if (!a) return status_word(kSwWrongLength, out);
    if (a->cla != 0xFF) return status_word(kSwClassNotSupported, out);
    if (a->ins == 0xB0) {  // read binary: one 4-byte block
        if (!a->data.empty()) return status_word(kSwWrongLength, out);
        if (a->p1 != 0) return status_word(kSwWrongParameter, out);
        const std::size_t le = a->has_le ? a->le : 4;
        if (le != 256 && le > 4) return status_word(kSwWrongLe | 4, out);
        unsigned char got[kRoom] = {};
        if (!ok(rf_read_mulblock(handle_, kVicinityAddressed, a->p2, 1, field_.id, got)) ||
            got[0] < 4)
            return status_word(kSwWrongParameter, out);
        const std::size_t n = le == 256 ? 4 : le;
        std::memcpy(out, got + 1, n);
        return n + status_word(kSwOk, out + n);
    }
    if (a->ins == 0xD6) {  // update binary: one 4-byte block
        if (a->p1 != 0) return status_word(kSwWrongParameter, out);
        if (a->data.size() != 4 || a->has_le) return status_word(kSwWrongLength, out);
        if (!ok(rf_write_mulblock(handle_, kVicinityAddressed, a->p2, 1, field_.id,
                                  a->data.data())))
            return status_word(kSwMemoryFailure, out);
        return status_word(kSwOk, out);
    }
    return status_word(kSwInsNotSupported, out);
}

Result Reader::field_transmit(std::span<const uint8_t> apdu, uint8_t* out, std::size_t* length) {
    uint8_t answer[kRoom + 2] = {};
    std::size_t n = 0;
    const auto parsed = parse_apdu(apdu);
    std::optional<std::size_t> got_data;
    if (parsed && parsed->cla == 0xFF)
        got_data = get_data_command(*parsed, {field_.id, field_.id_length},
                                    {field_.historical, field_.historical_length}, answer);
    if (got_data) {
        n = *got_data;
    } else if (field_.card == Card::kMifare) {
        MifareOps ops(*this);
        n = mifare_command(apdu, field_.mifare, keys_, ops, answer);
    } else if (field_.card == Card::kVicinity) {
        n = vicinity_command(apdu, answer);
    } else if (parsed && parsed->cla == 0xFF) {
        // Class FF is the reader's; a CPU card never sees it.
        n = status_word(kSwInsNotSupported, answer);
    } else {
        // An APDU that does not fit one block is refused before anything is sent.
        if (apdu.size() + kTransparentHeader > max_payload()) return Result::kCommunication;
        unsigned char block[kRoom] = {};
        unsigned char reply[kRoom] = {};
        block[3] = static_cast<uint8_t>(apdu.size());
        std::memcpy(block + 4, apdu.data(), apdu.size());
        const int16_t s = field_.card == Card::kCpuA
                              ? rf_pro_trn(handle_, block, reply)
                              : rf_apdu_trn(handle_, 0, 0, 0, block[3], block + 4, reply);
        if (!ok(s)) return Result::kCommunication;
        const std::size_t got = reply_count();
        // The reply echoes the header, then the answer's length and the answer: an answer
        // longer than what arrived was cut on the way and is not handed on.
        if (got < 4 || reply[3] > got - 4 || reply[3] < 2) return Result::kCommunication;
        n = reply[3];
        std::memcpy(answer, reply + 4, n);
    }
    if (n > *length) return Result::kCommunication;
    std::memcpy(out, answer, n);
    *length = n;
    return Result::kOk;
}

// ---- the contact slots ----

Result Reader::contact_reset(unsigned slot, Atr& atr) {
    unsigned char reply[kRoom] = {};
    const unsigned index = slot - kFirstSamSlot;
    int16_t s;
    if (slot == kContactSlot)
        s = rf_cpu_rst(handle_, 0, reply);
    else if (arm_sam_map_)
        s = ARM_sam_sel_rst(handle_, static_cast<uint8_t>(index), 0, reply);
    else
        s = rf_sam_sel_rst(handle_, static_cast<uint8_t>(index), 0, reply);
    if (!ok(s)) return failed(s);
    const std::size_t n = reply_count();
    if (n == 0 || n > kMaxAtr) return Result::kPowerFailed;
    std::memcpy(atr.bytes, reply, n);
    atr.length = n;
    return Result::kOk;
}

Result Reader::contact_transmit(unsigned slot, std::span<const uint8_t> apdu, uint8_t* out,
                                std::size_t* length) {
    const unsigned index = slot - kFirstSamSlot;
    unsigned char reply[kRoom] = {};
    int16_t s;
    if (arm_sam_map_ && slot != kContactSlot) {
        if (apdu.size() + kArmHeader > max_payload()) return Result::kCommunication;
        s = ARM_sam_sel_trn(handle_, static_cast<uint8_t>(index), static_cast<uint8_t>(apdu.size()),
                            apdu.data(), reply);
    } else {
        if (apdu.size() + kSamBlockHeader > max_payload()) return Result::kCommunication;
        unsigned char block[kRoom] = {};
        block[2] = static_cast<uint8_t>(apdu.size());
        std::memcpy(block + 3, apdu.data(), apdu.size());
        s = slot == kContactSlot
                ? rf_cpu_trn(handle_, block, reply)
                : rf_sam_sel_trn(handle_, static_cast<uint8_t>(index), block, reply);
    }
    if (!ok(s)) {
        if (s > 0) {  // the reader lost the card: its session ends
            contacts_[index] = Contact{};
            contacts_[index].lost = true;
        }
        return Result::kCommunication;
    }
    const std::size_t n = reply_count();
    if (n < 2 || n > *length) return Result::kCommunication;
    std::memcpy(out, reply, n);
    *length = n;
    return Result::kOk;
}

// ---- the slot operations ----

Result Reader::presence(unsigned slot) {
    if (slot == kFieldSlot) {
        if (field_.card != Card::kNone) {
            if (field_still_there()) return Result::kOk;
            field_ = Field{};  // the card left: its session ends
            return Result::kAbsent;
        }
        return probe_field();
    }
    Contact& c = contacts_[slot - kFirstSamSlot];
    // A powered SAM is not disturbed by a check; an exchange that fails ends its session.
    if (c.powered) return Result::kOk;
    // A card whose session broke is reported gone once, so that pcscd powers it up anew
    // and its applications learn that their session ended.
    if (c.lost) {
        c.lost = false;
        return Result::kAbsent;
    }
    Atr atr;
    const Result r = contact_reset(slot, atr);
    return r == Result::kPowerFailed ? Result::kAbsent : r;
}

Result Reader::power_up(unsigned slot) {
    if (slot == kFieldSlot) {
        field_ = Field{};
        return detect_field() ? Result::kOk : Result::kPowerFailed;
    }
    Contact& c = contacts_[slot - kFirstSamSlot];
    c = Contact{};
    const Result r = contact_reset(slot, c.atr);
    c.powered = r == Result::kOk;
    if (!c.powered) c.atr = Atr{};
    return r == Result::kOk ? r : Result::kPowerFailed;
}

void Reader::power_down(unsigned slot) {
    if (slot == kFieldSlot) {
        switch (field_.card) {
            case Card::kCpuA:
                rf_pro_halt(handle_);
                break;
            case Card::kCpuB:
                rf_haltb(handle_, field_.pupi);
                break;
            case Card::kMifare:
                rf_halt(handle_);
                break;
            default:
                break;
        }
        field_.mifare.forget();
        field_ = Field{};
        return;
    }
    Contact& c = contacts_[slot - kFirstSamSlot];
    if (c.powered && slot == kFirstSamSlot && !arm_sam_map_) rf_sam_off(handle_);  // SAM slot 0
    c = Contact{};
}

Result Reader::transmit(unsigned slot, std::span<const uint8_t> apdu, uint8_t* out,
                        std::size_t* length) {
    if (!powered(slot)) return Result::kAbsent;
    return slot == kFieldSlot ? field_transmit(apdu, out, length)
                              : contact_transmit(slot, apdu, out, length);
}

}  // namespace kq::pcsc
