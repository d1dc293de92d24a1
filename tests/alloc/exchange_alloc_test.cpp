// No exchange allocates: malloc, calloc, realloc, the aligned forms and operator new are
// counted while exchanges of every family run through the shared library against kovax-sim
// on a pseudo-terminal. This binary replaces the process's allocator entry points, so it
// stands apart from the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "support/sim_process.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

inline void count() {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    count();
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}

void* operator new(std::size_t n) {
    count();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    count();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    count();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    count();
    return __libc_malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    __libc_free(p);
}

namespace {

using kq::test::SimProcess;

const unsigned char kTransport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char kTag[8] = {0x52, 0x62, 0x72, 0x82, 0x02, 0x01, 0x04, 0xE0};

// Allocations made by `run` over `times` calls; every call must also have succeeded.
long allocations_of(const std::function<int16_t()>& run, int times, int16_t* failed) {
    *failed = 0;
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < times && *failed == 0; ++i) *failed = run();
    g_counting = false;
    return g_allocations.load();
}

}  // namespace

// The counter sees what it should: a vector, a string and a plain malloc are all counted.
TEST(ExchangeAllocations, TheCounterCounts) {
    int16_t failed = 0;
    const long n = allocations_of(
        [] {
            std::vector<int> v(100);
            std::string s(100, 'x');
            void* p = std::malloc(10);
            std::free(p);
            return static_cast<int16_t>(v.size() + s.size() == 200 ? 0 : 1);
        },
        1, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_GE(n, 3);
}

// Opening is left out: it is no exchange, and its search of /dev for HID readers takes a
// directory stream, which the C library allocates.
TEST(ExchangeAllocations, NoExchangeOfAnyFamilyAllocates) {
    SimProcess sim({"--keys", "123456789", "--card-unit", "DEADBEEF"});
    ASSERT_FALSE(sim.pty().empty());
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);

    unsigned char buf[512] = {};
    char text[512] = {};
    kq_ulong snr = 0, value = 0;
    unsigned short word = 0;
    unsigned char block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char des_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

    struct Case {
        const char* name;
        std::function<int16_t()> run;
    };
    const std::vector<Case> cases = {
        // reader configuration and status
        {"rf_get_status", [&] { return rf_get_status(h, buf); }},
        {"rf_getport", [&] { return rf_getport(h, buf); }},
        {"rf_setport", [&] { return rf_setport(h, 0x42); }},
        // EEPROM and serial-number store
        {"rf_srd_eeprom", [&] { return rf_srd_eeprom(h, 0, 64, buf); }},
        {"rf_swr_eeprom", [&] { return rf_swr_eeprom(h, 16, 16, block); }},
        {"rf_srd_snr", [&] { return rf_srd_snr(h, 16, buf); }},
        // display, clock and indicators
        {"rf_disp", [&] { return rf_disp(h, 0, 1234); }},
        {"rf_disp_val", [&] { return rf_disp_val(h, 5, "-12.5"); }},
        {"rf_gettime", [&] { return rf_gettime(h, buf); }},
        {"rf_gettimehex", [&] { return rf_gettimehex(h, text); }},
        // terminal peripherals
        {"Get_Keyboard", [&] { return Get_Keyboard(h, &word); }},
        {"IO_Input_Control", [&] { return IO_Input_Control(h, buf); }},
        {"LCD_Line", [&] { return LCD_Line(h, 1, 0, 5, "HELLO"); }},
        {"FM24C16_Read", [&] { return FM24C16_Read(h, 0, 16, buf); }},
        // MIFARE Classic: selection, keys, blocks, values, high-level operations
        {"rf_card", [&] { return rf_card(h, 1, &snr); }},
        {"rf_load_key", [&] { return rf_load_key(h, 0, 1, kTransport); }},
        {"rf_load_key_hex", [&] { return rf_load_key_hex(h, 0, 2, "FFFFFFFFFFFF"); }},
        {"rf_authentication", [&] { return rf_authentication(h, 0, 1); }},
        {"rf_write", [&] { return rf_write(h, 4, block); }},
        {"rf_read", [&] { return rf_read(h, 4, buf); }},
        {"rf_read_hex", [&] { return rf_read_hex(h, 5, text); }},
        {"rf_initval", [&] { return rf_initval(h, 6, 1000); }},
        {"rf_increment", [&] { return rf_increment(h, 6, 5); }},
        {"rf_readval", [&] { return rf_readval(h, 6, &value); }},
        {"rf_HL_read", [&] { return rf_HL_read(h, 1, 8, snr, buf, &value); }},
        {"rf_halt", [&] { return rf_card(h, 1, &snr) ? int16_t{-1} : rf_halt(h); }},
        // ISO 15693, its custom commands and the I-CODE label
        {"rf_inventory", [&] { return rf_inventory(h, 0x00, 0x00, buf); }},
        {"rf_read_mulblock", [&] { return rf_read_mulblock(h, 0x02, 1, 2, kTag, buf); }},
        {"rf_get_sysinfo", [&] { return rf_get_sysinfo(h, 0x02, kTag, buf); }},
        {"rf_select_uid", [&] { return rf_select_uid(h, kTag); }},
        {"rf_set_EAS", [&] { return rf_set_EAS(h, 1); }},
        {"rf_icode_anticoll", [&] { return rf_icode_anticoll(h, 0, 3, buf); }},
        {"rf_icode_read", [&] { return rf_icode_read(h, 0, 2, buf); }},
        // DES on the reader and on the host, and hex text
        {"des_op", [&] { return des_op(h, 0, block, buf); }},
        {"rf_encrypt", [&] { return rf_encrypt(des_key, buf, 500, buf); }},
        {"rf_decrypt", [&] { return rf_decrypt(des_key, buf, 500, buf); }},
        {"hex_a", [&] { return hex_a(block, text, 16); }},
        {"a_hex", [&] { return a_hex("00112233445566778899AABBCCDDEEFF", buf, 32); }},
    };
    for (const Case& c : cases) {
        int16_t failed = 0;
        EXPECT_EQ(allocations_of(c.run, 10, &failed), 0) << c.name;
        EXPECT_EQ(failed, 0) << c.name;
    }
    EXPECT_EQ(rf_usbclose(h), 0);
}
