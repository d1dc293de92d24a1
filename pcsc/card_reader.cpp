// The reader's slots over the library's exports: opening by device name, finding and
// activating the card in the field, the contact slots, presence checks that leave a card in
// session alone.
#include "card_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "kovax_qj.h"
#include "link/api.h"

namespace kq::pcsc {

namespace {
constexpr std::size_t kRoom = 256;  // every reply of the library fits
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

// The number of cascade levels a type A card's ATQA announces (bits 7 and 8 of its first
// byte: a single, double or triple serial number).
unsigned cascade_levels(unsigned short atqa) {
    const unsigned size = (atqa >> 6) & 0x03;
    return size >= 2 ? 3 : size + 1;
}
constexpr uint8_t kCascadeTag = 0x88;
constexpr uint8_t kSakUidIncomplete = 0x04;
}  // namespace

// What selecting a type A card gave: the request's tag type (ATQA), the whole serial number,
// the last cascade level's four bytes and the SAK.
struct MifareSelection {
    unsigned short type = 0;
    uint8_t uid[10] = {};
    std::size_t uid_length = 0;
    uint32_t snr = 0;
    unsigned char sak[kRoom] = {};
};

// Choosing a slot list is left to the reader's owner; the field is always served, since it
// is what the reader is for.
std::optional<SlotSet> parse_slot_list(const char* text) {
    if (!text || !*text) return std::nullopt;
    SlotSet set = 1u << kFieldSlot;
    const char* at = text;
    while (*at) {
        if (*at < '0' || *at >= static_cast<char>('0' + kSlotCount)) return std::nullopt;
        set |= 1u << (*at - '0');
        ++at;
        if (*at == ',') {
            ++at;
            if (!*at) return std::nullopt;
        } else if (*at) {
            return std::nullopt;
        }
    }
    return set;
}

// One export on this reader's handle. The library finds the reader's own link from the
// handle and holds that reader's lock for the export, so the calls on one reader take turns
// and a reader that is slow to answer delays no other reader.
template <class F, class... A>
int16_t Reader::call(F f, A... a) const {
    return f(handle_, a...);
}

// Request, anticollision and select of a type A card in the field, through the cascade
// levels its ATQA announces. With `retry`, a second request follows a failed first one (a
// card knocked back to idle by the first answers the second); with `only`, a card whose
// last level differs is not selected.
bool Reader::select_mifare(MifareSelection& m, bool retry, std::optional<uint32_t> only) {
    const bool requested =
        ok(call(rf_request, 1, &m.type)) || (retry && ok(call(rf_request, 1, &m.type)));
    return requested && select_levels(m, only);
}

// Anticollision and select of the card that answered the request in `m.type`.
bool Reader::select_levels(MifareSelection& m, std::optional<uint32_t> only) {
    const unsigned levels = cascade_levels(m.type);
    m.uid_length = 0;
    if (levels == 1) {
        kq_ulong snr = 0;
        if (!ok(call(rf_anticoll, 0, &snr))) return false;
        m.snr = static_cast<uint32_t>(snr);
        std::memcpy(m.uid, &m.snr, 4);
        m.uid_length = 4;
        return (!only || m.snr == *only) && ok(call(rf_select, snr, m.sak));
    }
    for (unsigned level = 1; level <= levels; ++level) {
        unsigned char part[4] = {};
        if (!ok(call(rf_anticoll_level, static_cast<unsigned char>(level), part))) return false;
        const bool last = level == levels;
        // Before the last level the cascade tag stands in front of three bytes of the number.
        if (!last && part[0] != kCascadeTag) return false;
        std::memcpy(m.uid + m.uid_length, last ? part : part + 1, last ? 4 : 3);
        m.uid_length += last ? 4 : 3;
        std::memcpy(&m.snr, part, 4);
        if (last && only && m.snr != *only) return false;
        if (!ok(call(rf_select, static_cast<kq_ulong>(m.snr), m.sak))) return false;
        if (!last && !(m.sak[0] & kSakUidIncomplete)) return false;
    }
    return true;
}

// The storage-card commands' view of the selected MIFARE Classic card.
class Reader::MifareOps : public MifareAccess {
  public:
    explicit MifareOps(Reader& r) : r_(r) {}
    bool authenticate(uint8_t block, bool key_b, const Key& key) override {
        // Mode 0 is key A, mode 4 key B; the card address is the sector as the library
        // counts them, block / 4.
        const int16_t s = r_.call(rf_authentication_key, static_cast<unsigned char>(key_b ? 4 : 0),
                                  mifare_reader_sector(block), key.data());
        if (ok(s)) return true;
        r_.reselect_mifare(false);  // a card that failed an authentication has to be woken
        return false;
    }
    bool read(uint8_t block, uint8_t out[16]) override {
        if (ok(r_.call(rf_read, block, out))) return true;
        r_.reselect_mifare(false);
        return false;
    }
    bool write(uint8_t block, const uint8_t data[16]) override {
        if (ok(r_.call(rf_write, block, data))) return true;
        r_.reselect_mifare(false);
        return false;
    }

  private:
    Reader& r_;
};

// The largest payload one frame carries: 255, and on HID what the feature report holds
// (a longer HID frame would be cut to the report and never reach the reader whole).
std::size_t Reader::max_payload() const {
    const uint16_t report = link::hid_report_length_of(handle_);  // 0: not a HID link
    if (report == 0) return link::kMaxPayload;
    const std::size_t frame = report > 1 ? report - 1u : 0u;
    return frame > kHidFrameBytes ? std::min(link::kMaxPayload, frame - kHidFrameBytes) : 0;
}

namespace {
// The one open of a device, by its path through the library's open by path; the library
// handle, or 0 or less for none.
int32_t open_device(const DeviceName& name) {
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
    return h;
}

}  // namespace

bool Reader::open(const DeviceName& name, std::optional<SlotSet> slots) {
    arm_sam_map_ = name.arm_sam_map;
    return take(open_device(name), slots);
}

bool Reader::open_index(int16_t index, std::optional<SlotSet> slots) {
    return take(link::reader_open(index, 115200), slots);  // HID first, else port `index`
}

bool Reader::take(int32_t handle, std::optional<SlotSet> slots) {
    if (handle <= 0) return false;
    handle_ = handle;
    unsigned char status[kRoom] = {};
    if (!ok(call(rf_get_status, status))) {
        close();
        return false;
    }
    // The contact slots are the reader's if configured so, or if their card answers now; a
    // reader has no command that tells which slots it is built with.
    slots_ = 1u << kFieldSlot;
    for (unsigned slot = kFirstSamSlot; slot <= kContactSlot; ++slot) {
        Contact& c = contacts_[slot - kFirstSamSlot];
        c = Contact{};
        if (slots) {
            if (*slots & (1u << slot)) slots_ |= 1u << slot;
            continue;
        }
        Atr atr;
        if (contact_reset(slot, atr) == Result::kOk) {
            slots_ |= 1u << slot;
            c.present = true;
        }
    }
    return true;
}

unsigned Reader::slot_count() const {
    return static_cast<unsigned>(std::popcount(slots_));
}

std::optional<unsigned> Reader::slot_at(unsigned n) const {
    for (unsigned slot = 0; slot < kSlotCount; ++slot)
        if (slots_ & (1u << slot) && n-- == 0) return slot;
    return std::nullopt;
}

void Reader::close() {
    if (handle_ > 0) {
        for (unsigned s = 0; s < kSlotCount; ++s) power_down(s);
        call(rf_usbclose);
    }
    handle_ = 0;
    keys_.wipe();
    field_ = Field{};
    for (auto& c : contacts_) c = Contact{};
    slots_ = 1u << kFieldSlot;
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
// Classic or Ultralight card, a type B card, an ISO 15693 tag, in this order (a type A card
// that takes the protocol activation is a CPU card even if it also answers as a memory card).
bool Reader::detect_field() {
    Field f;
    unsigned char reply[kRoom] = {};
    unsigned char uid[4] = {};
    const bool have_uid = ok(call(SeekCard, uid));
    // The earlier cascade levels of a CPU card's longer UID come only through the type A
    // selection, and only before the protocol activation: a card in session ignores it.
    MifareSelection longer;
    if (have_uid) {
        uint32_t last = 0;
        std::memcpy(&last, uid, 4);
        if (!ok(call(rf_request, 1, &longer.type)) || cascade_levels(longer.type) == 1 ||
            !select_levels(longer, last))
            longer.uid_length = 0;
    }
    if (ok(call(rf_pro_rst, reply))) {
        const std::size_t n = reply_count();
        f.card = Card::kCpuA;
        f.atr = atr_from_ats({reply, n});
        if (longer.uid_length > 4) {
            std::memcpy(f.id, longer.uid, longer.uid_length);
            f.id_length = longer.uid_length;
        } else if (have_uid) {
            std::memcpy(f.id, uid, 4);
            f.id_length = 4;
        }
    } else if (MifareSelection m; select_mifare(m, false, std::nullopt)) {
        const unsigned char* sak = m.sak;
        f.card = Card::kMifare;
        f.snr = m.snr;
        std::memcpy(f.id, m.uid, m.uid_length);
        f.id_length = m.uid_length;
        uint16_t name = kNameMifare1K;
        f.mifare.blocks = 64;
        if (sak[0] == 0x18 || (sak[0] == 0 && m.type == 0x0002)) {
            name = kNameMifare4K;
            f.mifare.blocks = 256;
        } else if (sak[0] == 0x09) {
            name = kNameMifareMini;
            f.mifare.blocks = 20;
        } else if (sak[0] == 0x00 && m.uid_length == 7) {
            f.card = Card::kUltralight;  // Ultralight and NTAG: pages without keys
            name = kNameMifareUltralight;
        }
        f.atr = atr_storage(kStandardIso14443A3, name);
    } else if (std::memset(reply, 0, sizeof reply);
               ok(call(rf_requestb, 0x00, kWakeUpB, 0x00, reply)) && reply_count() >= 12 &&
               reply[0] == 0x50) {
        kq_ulong pupi = 0;
        std::memcpy(&pupi, reply + 1, 4);
        // ATTRIB: CID 0; default timings; FSDI 8 (256 bytes) at 106 kbit/s; ISO 14443-4.
        if (!ok(call(rf_attrib, pupi, 0x00, 0x00, 0x08, 0x01))) return false;
        f.card = Card::kCpuB;
        f.pupi = static_cast<uint32_t>(pupi);
        std::memcpy(f.id, reply + 1, 4);
        f.id_length = 4;
        // The ATTRIB answer (and its MBLI) is not handed back by the library: MBLI 0,
        // "no information".
        f.atr = atr_from_atqb({reply, 12}, 0);
    } else {
        unsigned char inventory[145 + 16] = {};
        if (!ok(call(rf_inventory, 0x00, 0x00, inventory)) || inventory[0] < 9) return false;
        f.card = Card::kVicinity;
        std::memcpy(f.id, inventory + 2, 8);  // after the count and the DSFID
        f.id_length = 8;
        f.atr = atr_storage(kStandardIso15693Part3, kNameNotGiven);
    }
    if (f.card == Card::kCpuA || f.card == Card::kCpuB) {
        // The historical bytes are the ATR's after its four leading bytes, without TCK.
        f.historical_length = f.atr.length - 5;
        std::memcpy(f.historical, f.atr.bytes + 4, f.historical_length);
    }
    field_ = f;
    return true;
}

// Whether a card is in the field, with no card in session: the families' requests only. A
// reader that does not answer the first is not asked the others.
Result Reader::probe_field() {
    unsigned short type = 0;
    unsigned char out[kRoom] = {};
    const int16_t first = call(rf_request, 1, &type);
    if (first < 0) return Result::kCommunication;
    if (ok(first) || ok(call(SeekCard, out)) || ok(call(rf_requestb, 0x00, kWakeUpB, 0x00, out)))
        return Result::kOk;
    unsigned char inventory[145 + 16] = {};
    return ok(call(rf_inventory, 0x00, 0x00, inventory)) ? Result::kOk : Result::kAbsent;
}

// Selects the MIFARE card of the session again, and authenticates the sector that was
// open before; false when the card is no longer there.
bool Reader::reselect_mifare(bool authenticate_again) {
    MifareSelection selected;
    if (!select_mifare(selected, true, field_.snr)) {
        field_.mifare.forget();
        field_.suspect = true;
        return false;
    }
    MifareSession& m = field_.mifare;
    if (!authenticate_again || m.auth_sector < 0) {
        m.forget();
        return true;
    }
    if (!ok(call(rf_authentication_key, static_cast<unsigned char>(m.auth_key_b ? 4 : 0),
                 mifare_reader_sector(m.auth_block), m.auth_key.data()))) {
        m.forget();
        // The card is there; a key that no longer opens the sector leaves it idle.
        MifareSelection again;
        return select_mifare(again, false, std::nullopt);
    }
    return true;
}

// Whether the card of a session whose exchange failed still answers, keeping what the
// session had set up where it can.
bool Reader::field_still_there() {
    unsigned char reply[kRoom] = {};
    switch (field_.card) {
        case Card::kCpuA: {
            // An empty block: the card answers (an APDU error at most) and keeps its state.
            unsigned char block[4] = {0, 0, 0, 0};
            return ok(call(rf_pro_trn, block, reply));
        }
        case Card::kCpuB:
            return ok(call(rf_apdu_trn, 0, 0, 0, 0, reply, reply));
        case Card::kMifare:
        case Card::kUltralight:
            return reselect_mifare(true);
        case Card::kVicinity: {
            unsigned char info[kRoom] = {};
            return ok(call(rf_get_sysinfo, kVicinityAddressed, field_.id, info));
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
        // A block the tag refuses (past its end) answers as a refused update does.
        if (!ok(call(rf_read_mulblock, kVicinityAddressed, a->p2, 1, field_.id, got)) ||
            got[0] < 4) {
            field_.suspect = true;
            return status_word(kSwMemoryFailure, out);
        }
        const std::size_t n = le == 256 ? 4 : le;
        std::memcpy(out, got + 1, n);
        return n + status_word(kSwOk, out + n);
    }
    if (a->ins == 0xD6) {  // update binary: one 4-byte block
        if (a->p1 != 0) return status_word(kSwWrongParameter, out);
        if (a->data.size() != 4 || a->has_le) return status_word(kSwWrongLength, out);
        if (!ok(call(rf_write_mulblock, kVicinityAddressed, a->p2, 1, field_.id, a->data.data()))) {
            field_.suspect = true;
            return status_word(kSwMemoryFailure, out);
        }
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
    } else if (field_.card == Card::kUltralight) {
        MifareOps ops(*this);
        n = ultralight_command(apdu, ops, answer);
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
                              ? call(rf_pro_trn, block, reply)
                              : call(rf_apdu_trn, 0, 0, 0, block[3], block + 4, reply);
        if (!ok(s)) {
            field_.suspect = true;
            return Result::kCommunication;
        }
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
    const auto index = static_cast<unsigned char>(slot - kFirstSamSlot);
    int16_t s;
    if (slot == kContactSlot)
        s = call(rf_cpu_rst, static_cast<unsigned char>(0), reply);
    else if (arm_sam_map_)
        s = call(ARM_sam_sel_rst, index, static_cast<unsigned char>(0), reply);
    else
        s = call(rf_sam_sel_rst, index, static_cast<unsigned char>(0), reply);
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
        s = call(ARM_sam_sel_trn, static_cast<unsigned char>(index),
                 static_cast<unsigned char>(apdu.size()), apdu.data(), reply);
    } else {
        if (apdu.size() + kSamBlockHeader > max_payload()) return Result::kCommunication;
        unsigned char block[kRoom] = {};
        block[2] = static_cast<uint8_t>(apdu.size());
        std::memcpy(block + 3, apdu.data(), apdu.size());
        s = slot == kContactSlot
                ? call(rf_cpu_trn, block, reply)
                : call(rf_sam_sel_trn, static_cast<unsigned char>(index), block, reply);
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
            // A card in session is left alone: its application's exchanges tell whether it is
            // still there, and only after one of them failed is the card asked.
            if (!field_.suspect || field_still_there()) {
                field_.suspect = false;
                return Result::kOk;
            }
            field_ = Field{};  // the card left: its session ends
            return Result::kAbsent;
        }
        return probe_field();
    }
    Contact& c = contacts_[slot - kFirstSamSlot];
    // A card that answered is there until an exchange with it fails: no resets while idle.
    if (c.powered || c.present) return Result::kOk;
    // A card whose session broke is reported gone once, so that pcscd powers it up anew
    // and its applications learn that their session ended.
    if (c.lost) {
        c.lost = false;
        return Result::kAbsent;
    }
    Atr atr;
    const Result r = contact_reset(slot, atr);
    c.present = r == Result::kOk;
    return r == Result::kPowerFailed ? Result::kAbsent : r;
}

Result Reader::power_up(unsigned slot) {
    if (slot == kFieldSlot) {
        field_ = Field{};
        if (detect_field()) return Result::kOk;
        // Nothing activated: the field is empty only if the reader says so.
        const Result there = probe_field();
        return there == Result::kOk ? Result::kPowerFailed : there;
    }
    Contact& c = contacts_[slot - kFirstSamSlot];
    c = Contact{};
    const Result r = contact_reset(slot, c.atr);
    c.powered = c.present = r == Result::kOk;
    if (!c.powered) c.atr = Atr{};
    return r;
}

void Reader::power_down(unsigned slot) {
    if (slot == kFieldSlot) {
        switch (field_.card) {
            case Card::kCpuA:
                call(rf_pro_halt);
                break;
            case Card::kCpuB:
                call(rf_haltb, static_cast<kq_ulong>(field_.pupi));
                break;
            case Card::kMifare:
            case Card::kUltralight:
                call(rf_halt);
                break;
            default:
                break;
        }
        field_.mifare.forget();
        field_ = Field{};
        return;
    }
    Contact& c = contacts_[slot - kFirstSamSlot];
    if (c.powered && slot == kFirstSamSlot && !arm_sam_map_) call(rf_sam_off);  // SAM slot 0
    c.powered = false;
    c.atr = Atr{};
}

Result Reader::transmit(unsigned slot, std::span<const uint8_t> apdu, uint8_t* out,
                        std::size_t* length) {
    // A card that is there but not powered (pcscd holds it powered) is powered up again.
    if (!powered(slot)) {
        const Result r = power_up(slot);
        // Absent only when the reader says no card is there; a card that is there but
        // does not come up is a failed exchange.
        if (r != Result::kOk) return r == Result::kAbsent ? r : Result::kCommunication;
    }
    return slot == kFieldSlot ? field_transmit(apdu, out, length)
                              : contact_transmit(slot, apdu, out, length);
}

}  // namespace kq::pcsc
