// kovax-sim: a simulated reader served on a pseudo-terminal. The first line on standard
// output is the terminal's path; the reader is served until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "at_tags.h"
#include "cpu_card.h"
#include "hidraw_fuse.h"
#include "icode_label.h"
#include "iso15693_tag.h"
#include "mifare_dump.h"
#include "mifare_reader.h"
#include "pty_server.h"
#include "reader.h"
#include "reader_devices.h"
#include "replay.h"
#include "sam_slots.h"
#include "srix4k_tag.h"
#include "ultralight_card.h"

namespace {

using kq::sim::Uid;

// A comma-separated list of 16-digit UIDs, or "none"; exits with a message when malformed.
std::vector<Uid> uid_list(const char* opt, const std::string& text, bool iso15693) {
    // Order and duplicates in the list are kept. Just the exact word "none" gives an empty result;
    // an empty string goes into the loop as one empty item.
    std::vector<Uid> out;
    if (text == "none") return out;
    std::size_t at = 0;
    for (;;) {
        // For the last item find returns npos, and passing npos on as the length makes substr take
        // the rest of the text. With "A,B" the first pass has comma 1 and takes one character from
        // 0; the second starts at 2, finds no comma and takes "B".
        const std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
        Uid uid{};
        // uid[7] is looked at only once parse_uid has filled the array. The UID is kept in the
        // order the tag sends it, least significant byte first, so the E0 that starts every ISO
        // 15693 UID lands in the last byte, as in 11223344010104E0.
        if (!kq::sim::parse_uid(item, uid) || (iso15693 && uid[7] != 0xE0)) {
            std::fprintf(stderr, "kovax-sim: %s: bad %s \"%s\"\n", opt,
                         iso15693 ? "UID (16 hex digits ending E0)" : "serial (16 hex digits)",
                         item.c_str());
            std::exit(2);
        }
        out.push_back(uid);
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

// Set once by SIGINT or SIGTERM and handed to whichever serve call runs. It is never cleared, so a
// signal that arrives before serving starts still counts.
std::atomic<bool> g_stop{false};
// Raised by SIGUSR1 and taken down by the serial loop's callback, which does the printing. Signals
// that arrive before the callback runs merge into one report.
std::atomic<bool> g_report{false};

// Does nothing but store a flag, because printf, locks and allocation are not allowed in a signal
// handler. Saving cards and removing the control pipe happen in main after the serve call returns.
void on_signal(int) {
    g_stop.store(true);
}
// Printing here could interrupt another printf in the middle, so the handler leaves the output to
// the loop.
void on_report(int) {
    g_report.store(true);
}

// The field commands of --control: a named pipe read without blocking between turns.
class FieldControl {
  public:
    // Keeps a reference, so the reader must outlive this object; main declares the reader first
    // for that reason among others. No pipe exists until open() is called, and without one poll()
    // does nothing.
    explicit FieldControl(kq::sim::Reader& reader) : reader_(reader) {}
    // Removes the pipe from the file system only when this object holds it open, so an instance
    // whose open() was never called deletes nothing. main relies on this running when it returns.
    ~FieldControl() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    bool open(const std::string& path) {
        // Clears away a pipe left by an earlier run, since mkfifo refuses a path that exists. The
        // result is ignored: usually there is nothing to remove, and if something stays in the way
        // mkfifo reports it.
        unlink(path.c_str());
        // Mode 0600 lets only the user running the simulator write commands.
        if (mkfifo(path.c_str(), 0600) != 0) return false;
        // Opened for reading and writing so that a writer closing it is not an end of file.
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // The destructor needs the path to unlink the pipe, so it is stored as soon as the
        // descriptor is.
        path_ = path;
        return fd_ >= 0;
    }
    // Drains what the pipe holds, then runs each complete line in order. It never waits, so it can
    // be called on every turn of a serve loop.
    void poll() {
        if (fd_ < 0) return;
        char chunk[256];
        // With O_NONBLOCK an empty pipe makes read return -1 instead of blocking, which ends the
        // loop below. Chunks are joined in pending_, so a command may be longer than one chunk or
        // split between two.
        ssize_t n;
        while ((n = read(fd_, chunk, sizeof chunk)) > 0) pending_.append(chunk, std::size_t(n));
        std::size_t end;
        // Text after the last newline stays in pending_ for a later call. If "ou" arrives first
        // and "t\nin\n" next, the first call runs nothing and the second runs "out" and then "in".
        while ((end = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // Commands must match exactly: a trailing space or carriage return makes the line an
            // unknown command, which is reported and otherwise ignored.
            if (line == "out") {
                reader_.field.take_out();
                std::printf("field: cards out\n");
            } else if (line == "in") {
                reader_.field.put_back();
                std::printf("field: cards in\n");
            } else if (line == "count") {
                std::printf("reader: %zu commands received\n", reader_.received.size());
            } else {
                std::printf("field: unknown command \"%s\"\n", line.c_str());
            }
            // When standard output is a pipe or a file it is fully buffered, and a program waiting
            // for the answer would not see it without this flush.
            std::fflush(stdout);
        }
    }

  private:
    kq::sim::Reader& reader_;
    // -1 while no pipe is open; poll() and the destructor both test it.
    int fd_ = -1;
    std::string path_;
    // Bytes read but not yet ended by a newline, carried from one poll() to the next.
    std::string pending_;
};

// The stream is a parameter because --help prints to standard output and an unknown option to
// standard error. The whole text is one printf format string, so a percent sign added to it has to
// be written twice. The defaults it quotes are set elsewhere and must be changed together with it.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: kovax-sim [options]\n"
                 "\n"
                 "Serves a simulated kovax_qj reader on a pseudo-terminal. The first line\n"
                 "printed is the terminal's path; point the library at it with\n"
                 "KOVAX_QJ_COM1=<path>. Runs until SIGINT or SIGTERM.\n"
                 "\n"
                 "options:\n"
                 "  --status TEXT     the reader's status text (default \"KOVA-QJ SIM V1.0\");\n"
                 "                    a text that does not begin with KOVA makes the numeric\n"
                 "                    display take eight position codes instead of packed BCD\n"
                 "  --eeprom FILE     keep the reader's 512-byte EEPROM in FILE: loaded at\n"
                 "                    start when it exists, saved after every write\n"
                 "  --keys TEXT       queue the characters of TEXT as keypad keys (each reads\n"
                 "                    as its character code through Get_Keyboard; 0 = none)\n"
                 "  --inputs HEX      the digital inputs' byte (default 00)\n"
                 "  --card-unit LIST  cards stacked in the card unit, first at the read\n"
                 "                    position: comma-separated 8-digit hex serial numbers\n"
                 "  --iso15693 UIDS   the ISO 15693 tags in the field: UIDs of 16 hex digits as\n"
                 "                    the tag sends them (least significant byte first, ending\n"
                 "                    E0), separated by commas; \"none\" for no tag. Default:\n"
                 "                    three tags, 11223344010104E0, 52627282020104E0 and\n"
                 "                    A7B7C7D7030104E0\n"
                 "  --icode SNRS      the I-CODE labels in the field: serial numbers of 16 hex\n"
                 "                    digits separated by commas, or \"none\". Default: one\n"
                 "                    label, 3C158A2061000100\n"
                 "  --card FILE       puts the MIFARE Classic card of a dump in the field: raw\n"
                 "                    (.mfd, .bin: 1024 or 4096 bytes), proxmark3 .eml or JSON,\n"
                 "                    or kovax's JSON; repeat it for several cards\n"
                 "  --new-card KIND[:SERIAL]\n"
                 "                    puts a fresh card in the field: KIND 1k or 4k, SERIAL 8\n"
                 "                    hex digits (or 14 for a 7-byte serial number); KIND ul\n"
                 "                    a MIFARE Ultralight (SERIAL 14 hex digits, default\n"
                 "                    04112233445566)\n"
                 "  --save            writes each --card card back to its file at exit, in the\n"
                 "                    file's format, line ends and mode; a card nothing\n"
                 "                    wrote to leaves its file as it was\n"
                 "  --no-card         no MIFARE Classic card in the field\n"
                 "  --line-rate BAUD  be as slow as a serial line at BAUD (10 bits a byte):\n"
                 "                    every byte sent takes its time, and nothing is answered\n"
                 "                    before the host's bytes would have arrived\n"
                 "  --cpu-card LIST   the ISO 14443-4 CPU cards by their UID (8 hex digits, or\n"
                 "                    14 or 20 for a 7- or 10-byte UID, which the card also\n"
                 "                    gives through the type A cascade levels), separated by\n"
                 "                    commas, or \"none\" (default C14A039E)\n"
                 "  --type-b LIST     the type B cards by their identifier (8 hex digits in the\n"
                 "                    order the card sends them), separated by commas, or\n"
                 "                    \"none\" (default 78563412)\n"
                 "  --srix4k LIST     the SRIX4K tags: chip IDs of 2 hex digits, each with an\n"
                 "                    optional :UID of 16 hex digits (least significant byte\n"
                 "                    first), separated by commas; \"none\" for no tag. Default:\n"
                 "                    one tag, 5A:11223344550C02D0\n"
                 "  --at88rf020 LIST  the AT88RF020 tags by their CID (one hex digit),\n"
                 "                    separated by commas, or \"none\" (default 1)\n"
                 "  --at080 LIST      the AT080 tags by their UID (8 hex digits), separated by\n"
                 "                    commas, or \"none\" (default A0801234)\n"
                 "  --sam-map MAP     slot command codes: first (default) or arm\n"
                 "  --sam-slots LIST  the SAM slots (0-3) holding a card, comma-separated;\n"
                 "                    \"none\" for none (default 2)\n"
                 "  --no-contact-card no card in the contact CPU-card slot\n"
                 "  --control FIFO    make FIFO (a named pipe) and take commands written to\n"
                 "                    it, a line each: \"out\" takes every card and tag out of\n"
                 "                    the field, \"in\" puts them back (memories kept),\n"
                 "                    \"count\" prints how many commands the reader received\n"
                 "  --replay FILE     answer each command with the reply the capture FILE (of\n"
                 "                    kovax --capture or KOVAX_QJ_CAPTURE) holds for it, in\n"
                 "                    order; at the first command that differs from the\n"
                 "                    captured one, print both on standard error, answer\n"
                 "                    nothing more and exit 1 at the end (also when captured\n"
                 "                    commands were never asked for). With --hidraw: the\n"
                 "                    capture's HID frames\n"
                 "  --hidraw DIR      serve the reader as Linux hidraw devices instead: files\n"
                 "                    DIR/hidraw0, ... of a FUSE file system (made and mounted\n"
                 "                    here; the first line printed is DIR/hidraw0). Point the\n"
                 "                    library at them with KOVAX_QJ_HIDRAW=DIR/hidraw0\n"
                 "  --hidraw-devices LIST\n"
                 "                    the devices, in order: VVVV:PPPP[@MODE] (hex vendor and\n"
                 "                    product, octal file mode, default 0666) separated by\n"
                 "                    commas; each 10C4:82CD is the reader, any other a mouse\n"
                 "                    (default: one reader)\n"
                 "  --help            this text\n"
                 "\n"
                 "faults (for testing how a host copes with a broken reader):\n"
                 "  --damage-checks N       send N reply frames with a wrong check (-1: all)\n"
                 "  --noise HEX             send these bytes once before the next reply\n"
                 "  --nak-storm             answer every byte from the host with NAK only\n"
                 "  --hangup-after-bytes N  hang up the terminal after sending N more bytes\n"
                 "                          (kovax-sim then exits)\n"
                 "  --busy-polls N          HID: answer N polls of each reply busy (-1: all)\n"
                 "  --wrong-report-id N     HID: send N reports with report ID 7 (-1: all)\n"
                 "  --failed-sets N         hidraw: fail N set-feature transfers with EPIPE\n"
                 "  --failed-gets N         hidraw: fail N get-feature transfers with EIO\n"
                 "  --vanish-after-commands K\n"
                 "                          hidraw: take command K+1 and unmount before its\n"
                 "                          reply, as an unplugged reader (kovax-sim then exits)\n"
                 "  --after-commands K      commit the faults above only from command K+1 on\n"
                 "                          (a serial open makes two commands)\n"
                 "\n"
                 "The clock reads seven BCD bytes: century, year, month, day, hour, minute,\n"
                 "second (as text YYYYMMDDhhmmss); it starts at the host's UTC time and runs\n"
                 "from the time last set. What the displays show, beeps, outputs and the card\n"
                 "unit's movements are printed on standard output as they happen, e.g.\n"
                 "\"display: 12.34\" or \"lcd 1: HELLO\".\n"
                 "\n"
                 "Without a card option the field holds one fresh MIFARE Classic 1K card, serial\n"
                 "A1B2C3D4, with the transport keys FFFFFFFFFFFF.\n"
                 "\n"
                 "The CPU card, the type B card and the cards in the contact slots answer APDUs\n"
                 "from one small file system each: MF 3F00 with EF 2F00 (\"KQ-SIM CPU CARD\"),\n"
                 "and the application A00000000386980701 (DF 1001) with EF 0015 (32 bytes,\n"
                 "starting \"HELLO FROM EF 0015\") and EF 0016 (16 bytes, after VERIFY with the\n"
                 "PIN 1234). SELECT, READ BINARY, UPDATE BINARY, VERIFY and GET CHALLENGE are\n"
                 "answered with their ISO 7816-4 status words (9000, 6A82, 6982, ...). The SRIX4K\n"
                 "tag has 128 blocks of 4 bytes (5 and 6 count down only); the AT88RF020 tag 32\n"
                 "pages of 8 bytes, writable after the check code 1122334455667788; the AT080\n"
                 "tag 32 blocks of 16 bytes behind keys that are FFFFFFFFFFFFFFFF at first.\n"
                 "\n"
                 "On SIGUSR1 it prints the bytes moved on the line so far:\n"
                 "  line: host <bytes from the host> reader <bytes to the host>\n");
}

// "0A1B" -> {0x0A, 0x1B}; false for anything that is not pairs of hex digits.
bool parse_hex(const char* text, kq::sim::Bytes* out) {
    // Pairs are appended to *out, which is not cleared first, and those before a bad digit stay
    // there when the result is false. Callers should pass an empty vector and drop it on failure.
    // Empty text succeeds and adds nothing.
    const std::size_t n = std::strlen(text);
    if (n % 2) return false;
    for (std::size_t i = 0; i < n; i += 2) {
        // Both characters are tested before strtol sees them, since strtol itself would accept a
        // sign or leading blanks. The casts matter because isxdigit is undefined for negative
        // values, which a plain char above 0x7F can be.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        // strtol needs a terminated string, so the pair is copied out with a zero behind it;
        // otherwise it would read on into the digits that follow.
        const char pair[3] = {text[i], text[i + 1], 0};
        out->push_back(static_cast<uint8_t>(std::strtol(pair, nullptr, 16)));
    }
    return true;
}

// Reads a decimal count from -1 to 1000000, where -1 is the value several fault options take as
// "all". Anything else ends the program with status 2, so callers need no check of their own.
int number(const char* opt, const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Empty text needs its own test: strtol then leaves end at the terminator, which looks like a
    // complete parse. *end catches trailing characters as in "12x". A number too big for long
    // comes back as LONG_MAX or LONG_MIN, which the range test refuses.
    if (!*text || *end || v < -1 || v > 1000000) {
        std::fprintf(stderr, "kovax-sim: %s needs a number, not %s\n", opt, text);
        std::exit(2);
    }
    return static_cast<int>(v);
}

// "01020304,A1B2C3D4": cards for the card unit, first at the read position.
bool add_unit_cards(kq::sim::Reader& reader, const std::string& list) {
    std::size_t at = 0;
    // The test is <= so that a list ending in a comma still yields its empty last item, which is
    // then refused, as is an empty list.
    while (at <= list.size()) {
        // std::min turns npos into the list's length, so the last item needs no special case: at
        // then becomes size + 1 and the loop ends.
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        char* end = nullptr;
        const unsigned long serial = std::strtoul(item.c_str(), &end, 16);
        // Eight characters hold at most 32 bits, so the value fits the four serial bytes. Cards
        // before a bad item are already in the unit when this returns false; main then exits.
        if (item.size() != 8 || *end) {
            std::fprintf(stderr, "kovax-sim: --card-unit: %s is not 8 hex digits\n", item.c_str());
            return false;
        }
        kq::sim::CardUnit::Card card;
        // Most significant byte first, so the bytes keep the order typed: "A1B2C3D4" shifts by 24,
        // 16, 8 and 0 and gives A1, B2, C3, D4.
        for (int i = 0; i < 4; ++i) card.serial[i] = static_cast<uint8_t>(serial >> (24 - 8 * i));
        reader.part<kq::sim::CardUnit>().cards.push_back(card);
        at = comma + 1;
    }
    return true;
}

// Empties the SAM slots and fills the ones listed ("0,2"; "none" for none).
bool set_sam_slots(kq::sim::Reader& reader, const std::string& list) {
    // The slots are emptied before the list is read, so the option replaces the default occupancy,
    // and a repeated --sam-slots replaces the earlier one.
    auto& s = reader.part<kq::sim::SamSlots>();
    for (auto& slot : s.slots) slot.reset();
    if (list == "none") return true;
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        // One character from 0 to 3 keeps the index passed to insert within the slot numbers the
        // option documents. An empty item, as from "0,,2" or a trailing comma, fails on its size.
        if (item.size() != 1 || item[0] < '0' || item[0] > '3') return false;
        s.insert(item[0] - '0');
        at = comma + 1;
    }
    return true;
}

// The items of a comma-separated list; none for "none".
std::vector<std::string> list_items(const std::string& text) {
    // Splits without judging the items: "a,,b" gives an empty middle item, a trailing comma an
    // empty last one, and empty text a single empty item. The callers' length checks then reject
    // them.
    std::vector<std::string> out;
    if (text == "none") return out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        out.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// Exactly `n` bytes as 2n hex digits, first byte first; false when malformed.
bool hex_bytes(const std::string& text, std::size_t n, uint8_t* out) {
    // The length is checked first, so every substr below yields two characters and out needs room
    // for exactly n bytes. On a later failure the bytes before the bad pair have already been
    // written.
    if (text.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string pair = text.substr(2 * i, 2);
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // *end rejects a bad second character, as in "1G" or "0x". The test of the first character
        // is needed as well, because strtoul would skip a blank or take a sign and accept " 1" or
        // "+1".
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Never returns, which the setters below depend on: they go straight on to add the card after
// calling it, with no else branch.
[[noreturn]] void bad_item(const char* opt, const std::string& item, const char* form) {
    std::fprintf(stderr, "kovax-sim: %s: \"%s\" is not %s\n", opt, item.c_str(), form);
    std::exit(2);
}

// Replaces the field's cards of the contactless families beyond MIFARE and ISO 15693 with
// those an option lists.
void set_cpu_cards(kq::sim::Reader& reader, const std::string& text) {
    // The old cards go before the new ones are parsed, so "none" leaves the field without this
    // kind and the last use of the option wins. A bad item ends the program, so a half-replaced
    // field is never served.
    reader.field.remove_all<kq::sim::CpuCard>();
    for (const std::string& item : list_items(text)) {
        // The UID's length picks the card's size, as --new-card's serial number does.
        std::vector<uint8_t> uid(item.size() / 2);
        // An odd number of digits is caught by hex_bytes, not by the sizes: nine digits give a
        // 4-byte uid through integer division, but hex_bytes then wants exactly eight characters.
        // The default C14A039E gives four bytes.
        if ((uid.size() != 4 && uid.size() != 7 && uid.size() != 10) ||
            !hex_bytes(item, uid.size(), uid.data()))
            bad_item("--cpu-card", item, "a UID of 8, 14 or 20 hex digits");
        reader.field.add<kq::sim::CpuCard>(uid);
    }
}

void set_type_b_cards(kq::sim::Reader& reader, const std::string& text) {
    reader.field.remove_all<kq::sim::TypeBCard>();
    for (const std::string& item : list_items(text)) {
        // The bytes stay in the order typed, which is the order the card sends them: "78563412" is
        // stored as 78, 56, 34, 12.
        std::array<uint8_t, 4> pupi{};
        if (!hex_bytes(item, 4, pupi.data())) bad_item("--type-b", item, "8 hex digits");
        reader.field.add<kq::sim::TypeBCard>(pupi);
    }
}

void set_srix4k_tags(kq::sim::Reader& reader, const std::string& text) {
    reader.field.remove_all<kq::sim::Srix4kTag>();
    for (const std::string& item : list_items(text)) {
        // Without a colon this is npos, and substr(0, npos) below is the whole item, which must
        // then be just the two digits of the chip ID.
        const std::size_t colon = item.find(':');
        uint8_t chip_id = 0;
        // Starts from the UID of a default-constructed tag, so an item without ":UID" keeps that
        // one. "5A" sets only the chip ID; "5A:11223344550C02D0" overwrites all eight bytes too.
        // Several tags listed without a UID share the same one.
        kq::sim::Uid uid = kq::sim::Srix4kTag().uid;
        if (!hex_bytes(item.substr(0, colon), 1, &chip_id) ||
            (colon != std::string::npos && !hex_bytes(item.substr(colon + 1), 8, uid.data())))
            bad_item("--srix4k", item, "a chip ID of 2 hex digits[:UID of 16 hex digits]");
        reader.field.add<kq::sim::Srix4kTag>(chip_id, uid);
    }
}

void set_at88rf020_tags(kq::sim::Reader& reader, const std::string& text) {
    reader.field.remove_all<kq::sim::At88rf020Tag>();
    for (const std::string& item : list_items(text)) {
        char* end = nullptr;
        const unsigned long cid = std::strtoul(item.c_str(), &end, 16);
        // The size of one limits the CID to 0 to 15. A character that is no hex digit leaves end
        // at the start of the item, so *end is not the terminator.
        if (item.size() != 1 || *end != '\0') bad_item("--at88rf020", item, "one hex digit");
        reader.field.add<kq::sim::At88rf020Tag>(static_cast<uint8_t>(cid));
    }
}

void set_at080_tags(kq::sim::Reader& reader, const std::string& text) {
    reader.field.remove_all<kq::sim::At080Tag>();
    // As with the other families, the loop body runs once per item, and the same UID listed twice
    // puts two tags in the field.
    for (const std::string& item : list_items(text)) {
        std::array<uint8_t, 4> uid{};
        if (!hex_bytes(item, 4, uid.data())) bad_item("--at080", item, "8 hex digits");
        reader.field.add<kq::sim::At080Tag>(uid);
    }
}

}  // namespace

// --card FILE: a MIFARE Classic dump in any format kovax reads and writes (raw, .eml,
// proxmark3 JSON, kovax JSON); --save writes each card back in its file's format.
bool load_card_dump(kq::sim::Reader& reader, const std::string& path, std::string& error) {
    // Filled by whichever step fails and copied into error with the path in front. error is left
    // alone on success.
    std::string why;
    const auto file = kq::dumps::read_file(path, &why);
    if (!file) {
        error = "cannot read " + path + ": " + why;
        return false;
    }
    const auto dump = kq::dumps::parse_dump(*file, path, &why);
    if (!dump) {
        error = path + ": " + why;
        return false;
    }
    // Whatever the file's format, the dump is first turned into a raw image, so the card class
    // needs to understand only that one form.
    auto card = kq::sim::MifareClassic::from_dump(
        kq::dumps::write_dump(*dump, kq::dumps::DumpFormat::kRaw));
    if (!card) {
        error = path + ": not a card image";
        return false;
    }
    auto& added = reader.field.add<kq::sim::MifareClassic>(std::move(*card));
    // The path marks the card as one that --save writes back. Cards made by --new-card and the
    // default card have none and are skipped there.
    added.dump_path = path;
    return true;
}

// Writes each card loaded with --card back to its file, in the file's own format, line ends
// and mode; a card whose memory still matches its file leaves the file untouched.
bool save_card_dumps(kq::sim::Reader& reader, std::string& error) {
    namespace d = kq::dumps;
    // A failed write does not stop the loop, so the remaining cards are still saved. The result is
    // then false and error describes the last failure.
    bool all = true;
    for (auto* c : reader.field.all<kq::sim::MifareClassic>()) {
        if (c->dump_path.empty()) continue;
        std::string why;
        const std::vector<uint8_t> memory(c->memory().begin(), c->memory().end());
        auto dump = d::parse_dump(memory, ".mfd", &why);
        if (!dump) continue;
        // The path decides the format only when the old file is gone or no longer parses.
        // Otherwise the format found in its contents replaces this one below.
        d::DumpFormat format = d::dump_format_for(c->dump_path);
        bool crlf = false;
        // Used when the old file cannot be read or examined; otherwise its own permission bits are
        // kept.
        mode_t mode = 0600;
        if (const auto old = d::read_file(c->dump_path, &why)) {
            d::DumpFormat found = format;
            if (const auto before = d::parse_dump(*old, c->dump_path, &why, &found)) {
                // Both sides are compared as raw images, so differences in layout, such as spacing
                // in a JSON file, do not count as a change. A match moves on to the next card
                // before anything is written.
                if (d::write_dump(*before, d::DumpFormat::kRaw) == memory) continue;
                format = found;
                d::keep_identity(*before, *dump);
            }
            crlf = std::search(old->begin(), old->end(), "\r\n", "\r\n" + 2) != old->end();
            struct stat st {};
            // The mask keeps the permission bits with set-ID and sticky, and drops the file type
            // that st_mode also carries.
            if (stat(c->dump_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
        }
        std::vector<uint8_t> bytes = d::write_dump(*dump, format);
        // Puts a carriage return before each line feed, so "A\nB" becomes "A\r\nB". Raw dumps are
        // left out because there 0x0A is card data, and an inserted byte would shift everything
        // after it.
        if (crlf && format != d::DumpFormat::kRaw) {
            std::vector<uint8_t> with_cr;
            for (const uint8_t b : bytes) {
                if (b == '\n') with_cr.push_back('\r');
                with_cr.push_back(b);
            }
            bytes = std::move(with_cr);
        }
        if (!d::write_file_replacing(c->dump_path, bytes, &why, mode)) {
            error = "cannot write " + c->dump_path + ": " + why;
            all = false;
        }
    }
    return all;
}

// A fresh card from "1k", "4k", "1k:0A0B0C0D" or "1k:04112233445566"; false when malformed.
bool add_new_card(kq::sim::Reader& reader, const std::string& option) {
    // Without a colon find gives npos and kind is the whole option. "1k:0A0B0C0D" gives "1k".
    const std::string kind = option.substr(0, option.find(':'));
    std::size_t size = 0;
    if (kind == "1k" || kind == "1K") size = kq::sim::MifareClassic::k1K;
    if (kind == "4k" || kind == "4K") size = kq::sim::MifareClassic::k4K;
    const bool ultralight = kind == "ul" || kind == "UL";
    // size stays 0 for an Ultralight as well, so the two tests together mean that no known kind
    // matched.
    if (size == 0 && !ultralight) return false;
    // These serial numbers apply when the option gives none: seven bytes for an Ultralight, four
    // for a Classic card.
    std::vector<uint8_t> uid = ultralight
                                   ? std::vector<uint8_t>{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}
                                   : std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4};
    // True only when a colon follows the kind, since otherwise both have the same length. A colon
    // with nothing behind it leaves hex empty, and the length test refuses it.
    if (option.size() > kind.size()) {
        const std::string hex = option.substr(kind.size() + 1);
        // Fourteen digits suit every kind, eight only the Classic cards. "1k:0A0B0C0D" passes,
        // while "ul:0A0B0C0D" fails because an Ultralight has a 7-byte serial number.
        if ((hex.size() != 8 || ultralight) && hex.size() != 14) return false;
        uid.clear();
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = hex.substr(i, 2);
            const long v = std::strtol(pair.c_str(), &end, 16);
            if (*end != '\0') return false;
            uid.push_back(static_cast<uint8_t>(v));
        }
    }
    if (ultralight) {
        reader.field.add<kq::sim::MifareUltralight>(uid);
        return true;
    }
    reader.field.add<kq::sim::MifareClassic>(uid, size);
    return true;
}

// --replay FILE: the exchanges of the capture for the link served (serial, or HID).
std::unique_ptr<kq::sim::Replay> load_replay(const std::string& path, bool hid) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The iterators read the stream's buffer directly and do not set its end-of-file
    // state, so testing in afterwards still tells whether the file opened.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::vector<kq::sim::CapturedExchange> exchanges;
    std::string error = in ? "" : std::strerror(errno);
    if (!in || !kq::sim::read_capture(file, hid, exchanges, error)) {
        std::fprintf(stderr, "kovax-sim: --replay %s: %s\n", path.c_str(), error.c_str());
        return nullptr;
    }
    return std::make_unique<kq::sim::Replay>(std::move(exchanges));
}

// Options are handled from left to right and most act on the reader at once; faults, replay, ISO
// 15693 tags, I-CODE labels and the default card wait until all are read. Then one of two servers,
// hidraw or pseudo-terminal, runs until it stops, and the cards are saved if asked. Bad options
// exit with status 2, a failed save with 1.
int main(int argc, char** argv) {
    // Declared first and so destroyed last: the replay, the control pipe and the servers below all
    // refer to it.
    kq::sim::Reader reader;
    // Only collected here and added after the option loop, so the option simply replaces the
    // default list instead of having to take tags out of the field.
    std::vector<Uid> iso15693_tags = kq::sim::default_iso15693_uids();
    std::vector<Uid> icode_labels = kq::sim::default_icode_serials();
    bool card_given = false, save = false;
    std::string control_path;
    unsigned long line_rate = 0;
    kq::sim::Faults faults;
    // -1 means the faults apply from the start. A value of 0 or more holds them back until that
    // many commands have passed.
    int after_commands = -1;
    kq::sim::HidrawOptions hidraw;
    std::string replay_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Fetches the argument after the option and moves i past it, so the loop does not take it
        // for an option. It must be called exactly once per option. The value is taken as it is,
        // even when it begins with a dash.
        auto value = [&](const char* opt) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kovax-sim: %s needs a value\n", opt);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--status") {
            reader.status_text = value("--status");
        } else if (a == "--damage-checks") {
            faults.damage_checks = number("--damage-checks", value("--damage-checks"));
        } else if (a == "--noise") {
            // parse_hex appends, so without this a second --noise would add to the first instead
            // of replacing it.
            faults.noise.clear();
            if (!parse_hex(value("--noise"), &faults.noise)) {
                std::fprintf(stderr, "kovax-sim: --noise needs pairs of hex digits\n");
                return 2;
            }
        } else if (a == "--nak-storm") {
            faults.nak_storm = true;
        } else if (a == "--hangup-after-bytes") {
            faults.hangup_after_bytes =
                number("--hangup-after-bytes", value("--hangup-after-bytes"));
        } else if (a == "--busy-polls") {
            faults.busy_polls = number("--busy-polls", value("--busy-polls"));
        } else if (a == "--wrong-report-id") {
            faults.wrong_report_id = number("--wrong-report-id", value("--wrong-report-id"));
        } else if (a == "--failed-sets") {
            hidraw.failed_sets = number("--failed-sets", value("--failed-sets"));
        } else if (a == "--failed-gets") {
            hidraw.failed_gets = number("--failed-gets", value("--failed-gets"));
        } else if (a == "--vanish-after-commands") {
            hidraw.vanish_after_commands =
                number("--vanish-after-commands", value("--vanish-after-commands"));
        } else if (a == "--replay") {
            replay_path = value("--replay");
        } else if (a == "--hidraw") {
            hidraw.dir = value("--hidraw");
        } else if (a == "--hidraw-devices") {
            std::string error;
            if (!kq::sim::parse_hidraw_devices(value("--hidraw-devices"), &hidraw.devices,
                                               &error)) {
                std::fprintf(stderr, "kovax-sim: --hidraw-devices: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--after-commands") {
            after_commands = number("--after-commands", value("--after-commands"));
        } else if (a == "--eeprom") {
            std::string error;
            if (!reader.part<kq::sim::ReaderEeprom>().attach_file(value("--eeprom"), error)) {
                std::fprintf(stderr, "kovax-sim: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--keys") {
            // Keys are added to the queue, so repeated --keys options follow each other. The cast
            // keeps characters above 0x7F from becoming negative key codes.
            for (const char* k = value("--keys"); *k; ++k)
                reader.part<kq::sim::Keypad>().keys.push_back(static_cast<unsigned char>(*k));
        } else if (a == "--inputs") {
            const char* v = value("--inputs");
            char* end = nullptr;
            const unsigned long bits = std::strtoul(v, &end, 16);
            // Empty text is tested separately because strtoul leaves end at its terminator, which
            // would pass as a valid 0.
            if (!*v || *end || bits > 0xFF) {
                std::fprintf(stderr, "kovax-sim: --inputs takes one hex byte, not %s\n", v);
                return 2;
            }
            reader.part<kq::sim::DigitalIo>().inputs = static_cast<uint8_t>(bits);
        } else if (a == "--card-unit") {
            if (!add_unit_cards(reader, value("--card-unit"))) return 2;
        } else if (a == "--iso15693") {
            iso15693_tags = uid_list("--iso15693", value("--iso15693"), true);
        } else if (a == "--icode") {
            icode_labels = uid_list("--icode", value("--icode"), false);
        } else if (a == "--card") {
            std::string error;
            if (!load_card_dump(reader, value("--card"), error)) {
                std::fprintf(stderr, "kovax-sim: %s\n", error.c_str());
                return 2;
            }
            card_given = true;
        } else if (a == "--new-card") {
            const std::string option = value("--new-card");
            if (!add_new_card(reader, option)) {
                std::fprintf(stderr, "kovax-sim: --new-card %s: expected 1k, 4k or ul[:SERIAL]\n",
                             option.c_str());
                return 2;
            }
            card_given = true;
        } else if (a == "--save") {
            save = true;
        } else if (a == "--no-card") {
            // Shares the flag that --card and --new-card set, because its one use is to hold back
            // the default card added after the loop.
            card_given = true;
        } else if (a == "--line-rate") {
            const char* text = value("--line-rate");
            char* end = nullptr;
            line_rate = std::strtoul(text, &end, 10);
            // Requiring a first digit from 1 to 9 rejects empty text, signs, blanks and zero, so
            // line_rate stays 0 only when the option is absent. A number too big for the type
            // comes back as ULONG_MAX and fails the upper limit.
            if (*text < '1' || *text > '9' || *end != '\0' || line_rate > 4000000) {
                std::fprintf(stderr,
                             "kovax-sim: --line-rate needs a baud rate from 1 to 4000000\n");
                return 2;
            }
        } else if (a == "--sam-map") {
            const std::string map = value("--sam-map");
            if (map != "first" && map != "arm") {
                std::fprintf(stderr, "kovax-sim: --sam-map takes first or arm\n");
                return 2;
            }
            reader.part<kq::sim::SamSlots>().map =
                map == "arm" ? kq::sim::SlotMap::kArm : kq::sim::SlotMap::kFirst;
        } else if (a == "--cpu-card") {
            set_cpu_cards(reader, value("--cpu-card"));
        } else if (a == "--type-b") {
            set_type_b_cards(reader, value("--type-b"));
        } else if (a == "--srix4k") {
            set_srix4k_tags(reader, value("--srix4k"));
        } else if (a == "--at88rf020") {
            set_at88rf020_tags(reader, value("--at88rf020"));
        } else if (a == "--at080") {
            set_at080_tags(reader, value("--at080"));
        } else if (a == "--control") {
            control_path = value("--control");
        } else if (a == "--no-contact-card") {
            reader.part<kq::sim::SamSlots>().cpu_slot.reset();
        } else if (a == "--sam-slots") {
            if (!set_sam_slots(reader, value("--sam-slots"))) {
                std::fprintf(stderr, "kovax-sim: --sam-slots takes slot numbers 0-3 or none\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "kovax-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    // With --after-commands the reader's active faults stay at their defaults and the chosen ones
    // wait in armed_faults. This is decided after the loop so that the option works before or
    // after the fault options.
    if (after_commands >= 0) {
        reader.armed_faults = faults;
        reader.arm_after_commands = after_commands;
    } else {
        reader.faults = faults;
    }
    std::unique_ptr<kq::sim::Replay> replay;
    if (!replay_path.empty()) {
        // Whether to read HID frames or serial exchanges depends on --hidraw, which may come after
        // --replay on the command line, so the capture is loaded only now.
        replay = load_replay(replay_path, !hidraw.dir.empty());
        if (!replay) return 2;
        replay->install(reader);
    }
    // Gives the exit status after serving: the replay's verdict, with its report on standard
    // error, or 0 without a replay. It refers to the replay variable and is called only on the
    // paths where serving and saving succeeded.
    const auto finish = [&replay] { return replay ? replay->finish(stderr) : 0; };
    for (const Uid& uid : iso15693_tags) reader.field.add<kq::sim::Iso15693Tag>(uid);
    for (const Uid& snr : icode_labels) reader.field.add<kq::sim::IcodeLabel>(snr);
    // Only the MIFARE options control this card; tags of other families chosen by their own
    // options do not keep it out.
    if (!card_given)
        reader.field.add<kq::sim::MifareClassic>(std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4});

    // The empty braces zero sa_flags, so SA_RESTART is off and a blocking wait interrupted by the
    // signal returns with EINTR instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction report {};
    report.sa_handler = on_report;
    sigaction(SIGUSR1, &report, nullptr);
    // By default a write to a pipe whose reader has gone kills the process. Ignored, the write
    // just fails, and the run can still reach the saving of cards and the removal of the control
    // pipe.
    signal(SIGPIPE, SIG_IGN);

    // Each event is flushed by itself, so a program following the output through a pipe sees it as
    // it happens.
    reader.on_event = [](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    };
    if (!hidraw.dir.empty()) {
        // Opened before the devices are served, so a bad --control path ends the program before
        // any device path is printed.
        FieldControl control(reader);
        if (!control_path.empty() && !control.open(control_path)) {
            std::fprintf(stderr, "kovax-sim: --control %s: %s\n", control_path.c_str(),
                         std::strerror(errno));
            return 2;
        }
        // Handed to the server instead of printing here, because the path is of use to a waiting
        // program only once the devices are there.
        const auto ready = [](const std::string& path) {
            std::printf("%s\n", path.c_str());
            std::fflush(stdout);
        };
        const int served =
            kq::sim::serve_hidraw(reader, hidraw, g_stop, ready, [&control] { control.poll(); });
        // A failed serve ends the run with its own status; the cards are not saved and the replay
        // gives no verdict.
        if (served != 0) return served;
        reader.field.put_back();
        std::string error;
        if (save && !save_card_dumps(reader, error)) {
            std::fprintf(stderr, "kovax-sim: %s\n", error.c_str());
            return 1;
        }
        return finish();
    }

    kq::sim::PtyServer server(reader);
    if (!server.open()) {
        std::perror("kovax-sim: cannot open a pseudo-terminal");
        return 1;
    }
    // Printed before the control pipe is opened or any event can occur, so the path stays the
    // first line. The flush lets a parent process that reads it through a pipe go on at once.
    std::printf("%s\n", server.path().c_str());
    std::fflush(stdout);
    // 0 means no --line-rate was given, and both the pacing and the timer setting are left alone.
    if (line_rate) {
        server.set_line_rate(static_cast<uint32_t>(line_rate));
        // A byte at 115200 baud takes 87 us: wake-ups must not be rounded by 50 us.
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    FieldControl control(reader);
    if (!control_path.empty() && !control.open(control_path)) {
        std::fprintf(stderr, "kovax-sim: --control %s: %s\n", control_path.c_str(),
                     std::strerror(errno));
        return 2;
    }
    // The callback runs on the server's turns: first the control commands, then the report if
    // SIGUSR1 asked for one.
    server.serve(g_stop, [&server, &control] {
        control.poll();
        // exchange reads and clears the flag in one step, so a signal arriving while the line is
        // being printed sets it again and gets a report of its own on a later turn.
        if (!g_report.exchange(false)) return;
        std::printf("line: host %llu reader %llu\n",
                    static_cast<unsigned long long>(server.host_bytes()),
                    static_cast<unsigned long long>(server.reader_bytes()));
        std::fflush(stdout);
    });
    reader.field.put_back();  // cards taken out are saved too
    if (save) {
        std::string error;
        if (!save_card_dumps(reader, error)) {
            std::fprintf(stderr, "kovax-sim: %s\n", error.c_str());
            return 1;
        }
    }
    // Reached only when saving succeeded or was not asked for; a replay that did not match then
    // decides the exit status.
    return finish();
}
