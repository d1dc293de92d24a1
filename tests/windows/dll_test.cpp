// kovax_qj.dll as a Windows application sees it, built for 32-bit or 64-bit Windows as the DLL
// is: loaded with LoadLibraryA, every listed name found with GetProcAddress, nothing else
// exported, only system DLLs imported, and the reader driven through COM1 (kovax-sim under
// Wine) with a stack-pointer check around every call:
// connection and configuration, the reader's devices, a MIFARE Classic transaction, ISO 15693
// tags and an I-CODE label, DES on the reader and on the host, the CPU card, a SAM, the type
// B card and the SRIX4K, AT88RF020 and AT080 tags.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "stdcall_probe.h"

namespace {

const char* const kListedNames[] = {
#include "export_names.inc"
};

// Every export with the number of arguments it takes, and whether a ReaderHandle comes first.
struct Export {
    const char* name;
    uint32_t arguments;
    bool takes_reader;
};

using Arg = kq_probe_arg;  // one argument: 32 bits, or 64 on x86-64
constexpr bool kWin64 = sizeof(void*) == 8;
const Export kExports[] = {
#include "export_table.inc"
};

// Wine exports this from its ntdll; Windows does not.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// What kovax-sim has printed so far (displays, beeps, LCD lines): with_com1.sh names the
// file in KOVAX_SIM_OUTPUT as a Unix path, which Wine's drive Z: reaches.
std::string sim_output() {
    const char* unix_path = std::getenv("KOVAX_SIM_OUTPUT");
    if (!unix_path) return {};
    std::string path = std::string("Z:") + unix_path;
    for (char& c : path)
        if (c == '/') c = '\\';
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether kovax-sim printed the line after the first `from` bytes of its output; it prints
// before it answers, so the line is there once the call has returned.
bool sim_printed(std::size_t from, const std::string& line) {
    const std::string out = sim_output();
    return out.size() > from &&
           out.find("\n" + line + "\n", from - (from > 0)) != std::string::npos;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int __cdecl add_caller_pops(int a, int b) {
    return a + b;
}
int __stdcall add_callee_pops(int a, int b) {
    return a + b;
}

// The probe itself: it must tell a callee that pops its arguments from one that does not.
TEST(StackProbe, SeesWhoPopsTheArguments) {
    if (kWin64) GTEST_SKIP() << "x86-64 has one convention: the caller removes the arguments";
    const Arg args[2] = {2, 3};
    int32_t moved = 1;
    EXPECT_EQ(kq_probe_call(reinterpret_cast<const void*>(&add_callee_pops), args, 2, &moved), 5u);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(kq_probe_call(reinterpret_cast<const void*>(&add_caller_pops), args, 2, &moved), 5u);
    EXPECT_EQ(moved, -8);
}

class Dll : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = LoadLibraryA("kovax_qj.dll"); }
    void SetUp() override {
        ASSERT_NE(module_, nullptr) << "LoadLibraryA failed: " << GetLastError();
    }

    static const unsigned char* base() { return reinterpret_cast<const unsigned char*>(module_); }
    // The headers of this program's bitness (PE32 or PE32+), as the DLL's must be.
    static const IMAGE_NT_HEADERS* nt() {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
        return reinterpret_cast<const IMAGE_NT_HEADERS*>(base() + dos->e_lfanew);
    }
    static const IMAGE_DATA_DIRECTORY& directory(int which) {
        return nt()->OptionalHeader.DataDirectory[which];
    }

    // Calls an export by name; fails the test if it left the stack pointer moved (on 32-bit
    // Windows: if it did not pop its arguments).
    static uint32_t call(const char* name, std::initializer_list<Arg> args) {
        const FARPROC fn = GetProcAddress(module_, name);
        if (!fn) {
            ADD_FAILURE() << name << " is not exported";
            return 0xFFFFFFFF;
        }
        int32_t moved = 0x7FFFFFFF;
        const Arg result = kq_probe_call(reinterpret_cast<const void*>(fn), std::data(args),
                                         static_cast<uint32_t>(args.size()), &moved);
        EXPECT_EQ(moved, 0) << name << " left the stack pointer moved by " << moved << " bytes";
        return static_cast<uint32_t>(result);
    }
    static int16_t status(const char* name, std::initializer_list<Arg> args) {
        return static_cast<int16_t>(call(name, args) & 0xFFFF);
    }
    static int32_t handle(const char* name) { return static_cast<int32_t>(call(name, {})); }
    static Arg ptr(const void* p) { return reinterpret_cast<Arg>(p); }

    static HMODULE module_;
};
HMODULE Dll::module_ = nullptr;

TEST_F(Dll, IsAModuleOfThisBitnessExportingExactlyTheListedNamesUndecorated) {
    EXPECT_EQ(nt()->FileHeader.Machine,
              kWin64 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt()->OptionalHeader.Magic,
              kWin64 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_TRUE(nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);

    const std::set<std::string> listed(std::begin(kListedNames), std::end(kListedNames));
    for (const char* name : kListedNames) EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;

    const IMAGE_DATA_DIRECTORY& d = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(d.VirtualAddress, 0u);
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base() + d.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base() + exports->AddressOfNames);
    std::set<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported.insert(reinterpret_cast<const char*>(base() + names[i]));
    EXPECT_EQ(exported, listed);
    EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames)
        << "nothing is exported by ordinal only";
}

TEST_F(Dll, ImportsOnlyWindowsSystemDlls) {
    // advapi32: the stack protector seeds its guard from CryptGenRandom.
    const std::set<std::string> allowed = {"kernel32.dll", "hid.dll", "setupapi.dll", "msvcrt.dll",
                                           "advapi32.dll"};
    const IMAGE_DATA_DIRECTORY& d = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(d.VirtualAddress, 0u);
    std::set<std::string> imported;
    for (auto* i = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base() + d.VirtualAddress);
         i->Name; ++i)
        imported.insert(lower(reinterpret_cast<const char*>(base() + i->Name)));
    for (const std::string& dll : imported) EXPECT_TRUE(allowed.count(dll)) << "imports " << dll;
    EXPECT_TRUE(imported.count("kernel32.dll"));
}

// The header's version, lib_ver's text and the DLL's version resource say the same.
TEST_F(Dll, VersionMacrosLibVerAndResourceAgree) {
    using lib_ver_fn = int16_t(KQ_API*)(char*);
    const auto lib_ver_of =
        reinterpret_cast<lib_ver_fn>(reinterpret_cast<void*>(GetProcAddress(module_, "lib_ver")));
    ASSERT_NE(lib_ver_of, nullptr);
    char text[64] = {};
    ASSERT_EQ(lib_ver_of(text), 0);
    EXPECT_STREQ(text, "KOVAX#DRV-QJV" KQ_VERSION_STRING);
    EXPECT_EQ(std::to_string(KQ_VERSION_MAJOR) + "." + std::to_string(KQ_VERSION_MINOR) + "." +
                  std::to_string(KQ_VERSION_PATCH),
              KQ_VERSION_STRING);

    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(module_, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD{KQ_VERSION_MAJOR} << 16 | KQ_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{KQ_VERSION_PATCH} << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    for (const char* field : {"FileVersion", "ProductVersion"}) {
        char* value = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040904B0\\") + field;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                   &length))
            << field;
        EXPECT_STREQ(value, KQ_VERSION_STRING) << field;
    }
    // The PE header's image version.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.MajorImageVersion, KQ_VERSION_MAJOR);
    EXPECT_EQ(nt->OptionalHeader.MinorImageVersion, KQ_VERSION_MINOR);
}

TEST_F(Dll, HostOnlyCallsPopTheirArguments) {
    char version[32];
    std::memset(version, 0x55, sizeof version);
    EXPECT_EQ(status("lib_ver", {ptr(version)}), 0);
    EXPECT_STREQ(version, "KOVAX#DRV-QJV1.0.0");
    EXPECT_EQ(status("set_host_485", {1}), 0);
    EXPECT_EQ(status("set_host_check", {0x7F}), KQ_E_RANGE);
    EXPECT_EQ(status("set_host_check", {0}), 0);
    call("usb_set_timeouts", {5000});
    // A closed reader: the invalid handle value is refused without a system call.
    EXPECT_EQ(status("rf_usbclose", {0xFFFFFFFF}), KQ_E_HID_IO);
    EXPECT_EQ(status("Close_USB", {0xFFFFFFFF}), KQ_E_HID_IO);
    // Handle 0 is no reader: refused before anything is sent.
    unsigned char text[100] = {};
    EXPECT_EQ(status("rf_get_status", {0, ptr(text)}), KQ_E_NO_HANDLE);
}

// Handle 0 is no reader: every export that takes one fails with a library status, writes
// nothing, and pops exactly its arguments. Every other argument is the address of a zeroed
// scratch area, so that whatever an export reads through a pointer argument is readable.
TEST_F(Dll, EveryExportTakingAReaderRefusesHandleZeroAndPopsItsArguments) {
    ASSERT_EQ(std::size(kExports), std::size(kListedNames)) << "the table misses listed names";
    static unsigned char scratch[1 << 16];
    std::size_t with_reader = 0;
    for (const Export& e : kExports) {
        if (!e.takes_reader) continue;
        ++with_reader;
        std::memset(scratch, 0, sizeof scratch);
        std::vector<Arg> args(e.arguments, ptr(scratch + 0x100));
        ASSERT_FALSE(args.empty()) << e.name;
        args[0] = 0;
        const FARPROC fn = GetProcAddress(module_, e.name);
        ASSERT_NE(fn, nullptr) << e.name;
        int32_t moved = 0x7FFFFFFF;
        const auto result =
            static_cast<int16_t>(kq_probe_call(reinterpret_cast<const void*>(fn), args.data(),
                                               static_cast<uint32_t>(args.size()), &moved) &
                                 0xFFFF);
        EXPECT_EQ(moved, 0) << e.name << " left the stack pointer moved by " << moved;
        // A library status (-37 mostly; -48 or -49 from an argument check, or the export's
        // own code for a failed exchange, such as -64 of the value operations); never 0 or
        // a reader's status, since no reader was reached.
        EXPECT_LT(result, 0) << e.name << " gave " << result;
        EXPECT_EQ(std::count(scratch, scratch + sizeof scratch, 0), std::ptrdiff_t(sizeof scratch))
            << e.name << " wrote into the caller's buffers";
    }
    EXPECT_GT(with_reader, std::size(kExports) / 2);
}

TEST_F(Dll, OpensTheReaderOnCom1AndTalksToIt) {
    // Wine has no HID reader, so the open falls back to COM1, which is kovax-sim's terminal.
    const int32_t h = handle("rf_usbopen");
    ASSERT_GT(h, 0);
    unsigned char text[100] = {};
    ASSERT_EQ(status("rf_get_status", {uint32_t(h), ptr(text)}), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "KOVA-QJ SIM V1.0");

    for (uint32_t mode : {0x81u, 0x01u, 0x00u, 0x01u}) {
        ASSERT_EQ(status("rf_comm_check", {uint32_t(h), mode}), 0) << mode;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(status("rf_get_status", {uint32_t(h), ptr(text)}), 0) << mode;
    }
    EXPECT_EQ(status("rf_comm_check", {uint32_t(h), 0x02}), KQ_E_RANGE);
    EXPECT_EQ(status("rf_config", {uint32_t(h), 1, 2}), 0);
    EXPECT_EQ(status("rf_reset", {uint32_t(h), 0x1234}), 0);
    EXPECT_EQ(status("rf_set_control_bit", {uint32_t(h), 3}), 0);
    EXPECT_EQ(status("rf_clr_control_bit", {uint32_t(h), 3}), 0);
    EXPECT_EQ(status("rf_setport", {uint32_t(h), 0x42}), 0);
    unsigned char port[4] = {0, 0x77, 0x77, 0x77};
    EXPECT_EQ(status("rf_getport", {uint32_t(h), ptr(port)}), 0);
    EXPECT_EQ(port[0], 0x42);
    EXPECT_EQ(port[1], 0x77) << "one byte written";
    EXPECT_EQ(status("rf_comm_check", {uint32_t(h), 0x00}), 0);
    EXPECT_EQ(status("rf_usbclose", {uint32_t(h)}), 0);

    // The port can be opened again after a close, under the second names too.
    const int32_t again = handle("Open_USB");
    ASSERT_GT(again, 0);
    EXPECT_EQ(status("rf_get_status", {uint32_t(again), ptr(text)}), 0);
    EXPECT_EQ(status("Close_USB", {uint32_t(again)}), 0);
}

// A handle the DLL did not open, or has closed, is left alone: a file of the application's
// that got the closed reader's HANDLE value (as Windows hands out the lowest free one) takes
// no byte from a command, and a close does not close it.
TEST_F(Dll, AStaleOrForeignHandleTouchesNothingOfTheApplications) {
    const int32_t h = handle("rf_usbopen");
    ASSERT_GT(h, 0);
    ASSERT_EQ(status("rf_usbclose", {uint32_t(h)}), 0);
    char dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
    ASSERT_NE(GetTempFileNameA(dir, "kq", 0, path), 0u);
    const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto value = static_cast<uint32_t>(reinterpret_cast<intptr_t>(file));
    // The old handle when the file got its value, and the file's own handle in any case.
    for (const uint32_t stale : {uint32_t(h), value}) {
        EXPECT_EQ(status("rf_beep", {stale, 10}), KQ_E_TIMEOUT) << stale;
        unsigned char text[100] = {};
        EXPECT_EQ(status("rf_get_status", {stale, ptr(text)}), KQ_E_TIMEOUT) << stale;
        EXPECT_EQ(status("rf_usbclose", {stale}), KQ_E_HID_IO) << stale;
    }
    EXPECT_EQ(GetFileSize(file, nullptr), 0u) << "a byte reached the application's file";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "x", 1, &written, nullptr)) << "the file was closed";
    EXPECT_TRUE(CloseHandle(file));
}

// The reader on COM1 for one test, opened and closed through the DLL.
class Com1Reader : public Dll {
  protected:
    void SetUp() override {
        Dll::SetUp();
        if (HasFatalFailure()) return;
        h_ = handle("rf_usbopen");
        ASSERT_GT(h_, 0) << "no reader on COM1";
    }
    void TearDown() override {
        if (h_ > 0) {
            EXPECT_EQ(status("rf_usbclose", {h()}), 0);
        }
    }
    uint32_t h() const { return static_cast<uint32_t>(h_); }

    int32_t h_ = 0;
};

TEST_F(Com1Reader, EepromClockDisplaysAndPeripherals) {
    // 50 bytes: two chunks of the EEPROM transfer.
    unsigned char data[50], back[52];
    for (int i = 0; i < 50; ++i) data[i] = static_cast<unsigned char>(3 * i + 1);
    std::memset(back, 0xEE, sizeof back);
    ASSERT_EQ(status("rf_swr_eeprom", {h(), 100, 50, ptr(data)}), 0);
    ASSERT_EQ(status("rf_srd_eeprom", {h(), 100, 50, ptr(back)}), 0);
    EXPECT_EQ(std::memcmp(back, data, 50), 0);
    EXPECT_EQ(back[50], 0xEE) << "written past the 50 bytes";
    EXPECT_EQ(status("rf_srd_eeprom", {h(), 290, 20, ptr(back)}), KQ_E_RANGE);
    const unsigned char snr[16] = {'K', 'Q', '-', 'W', 'I', 'N', '3', '2', 0, 1, 2, 3, 4, 5, 6, 7};
    unsigned char snr_back[16] = {};
    ASSERT_EQ(status("rf_swr_snr", {h(), 16, ptr(snr)}), 0);
    ASSERT_EQ(status("rf_srd_snr", {h(), 16, ptr(snr_back)}), 0);
    EXPECT_EQ(std::memcmp(snr_back, snr, 16), 0);

    const unsigned char time[7] = {0x20, 0x26, 0x12, 0x22, 0x15, 0x16, 0x57};
    ASSERT_EQ(status("rf_settime", {h(), ptr(time)}), 0);
    unsigned char now[7] = {};
    ASSERT_EQ(status("rf_gettime", {h(), ptr(now)}), 0);
    EXPECT_EQ(std::memcmp(now, time, 4), 0) << "the date as set";
    char text[15] = {};
    ASSERT_EQ(status("rf_gettimehex", {h(), ptr(text)}), 0);
    EXPECT_EQ(std::string(text, 8), "20261222");
    const unsigned char month13[7] = {0x20, 0x26, 0x13, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(status("rf_settime", {h(), ptr(month13)}), 0x0D) << "the reader refuses it";

    std::size_t from = sim_output().size();
    ASSERT_EQ(status("rf_disp", {h(), 3, 4321}), 0);
    EXPECT_TRUE(sim_printed(from, "display: 43.21")) << sim_output();
    EXPECT_EQ(status("rf_disp", {h(), 5, 1}), KQ_E_RANGE);
    from = sim_output().size();
    ASSERT_EQ(status("rf_beep", {h(), 150}), 0);
    EXPECT_TRUE(sim_printed(from, "beep: 150 ms")) << sim_output();
    ASSERT_EQ(status("LCD_On", {h()}), 0);
    from = sim_output().size();
    ASSERT_EQ(status("LCD_Line", {h(), 2, 0, 5, ptr("WIN32")}), 0);
    EXPECT_TRUE(sim_printed(from, "lcd 2: WIN32")) << sim_output();
    EXPECT_EQ(status("LCD_Line", {h(), 3, 0, 1, ptr("X")}), KQ_E_RANGE);
    from = sim_output().size();
    ASSERT_EQ(status("IO_Output_Control", {h(), 0x5A}), 0);
    EXPECT_TRUE(sim_printed(from, "outputs: 0x5A")) << sim_output();

    unsigned short key = 0xFFFF;
    ASSERT_EQ(status("Get_Keyboard", {h(), ptr(&key)}), 0);
    EXPECT_EQ(key, 0) << "no key waits";
    unsigned char inputs = 0xEE;
    ASSERT_EQ(status("IO_Input_Control", {h(), ptr(&inputs)}), 0);
    EXPECT_EQ(inputs, 0x00);
}

TEST_F(Com1Reader, MifareClassicTransaction) {
    const unsigned char transport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char wrong[6] = {1, 2, 3, 4, 5, 6};
    kq_ulong snr = 0;
    ASSERT_EQ(status("rf_card", {h(), 1, ptr(&snr)}), 0);
    const auto* s = reinterpret_cast<const unsigned char*>(&snr);
    EXPECT_EQ(std::vector<unsigned char>(s, s + 4),
              (std::vector<unsigned char>{0xA1, 0xB2, 0xC3, 0xD4}));

    ASSERT_EQ(status("rf_load_key", {h(), 0, 1, ptr(transport)}), 0);
    ASSERT_EQ(status("rf_authentication", {h(), 0, 1}), 0);
    const unsigned char data[16] = {'k', 'q', '.', 'd', 'l', 'l', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(status("rf_write", {h(), 5, ptr(data)}), 0);
    unsigned char back[17];
    std::memset(back, 0xEE, sizeof back);
    ASSERT_EQ(status("rf_read", {h(), 5, ptr(back)}), 0);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);
    EXPECT_EQ(back[16], 0xEE) << "written past the block";
    char hex[33] = {};
    ASSERT_EQ(status("rf_read_hex", {h(), 5, ptr(hex)}), 0);
    EXPECT_STREQ(hex, "6B712E646C6C00010203040506070809");
    EXPECT_EQ(status("rf_read", {h(), 8, ptr(back)}), 0x06) << "sector 2 is not authenticated";

    // A value in sector 2 through the high-level calls (seven arguments each).
    ASSERT_EQ(status("rf_load_key", {h(), 0, 2, ptr(transport)}), 0);
    kq_ulong hsnr = 0, value = 0, out = 0;
    ASSERT_EQ(status("rf_HL_initval", {h(), 1, 2, 1000, ptr(&hsnr)}), 0);
    EXPECT_EQ(hsnr, snr);
    ASSERT_EQ(status("rf_HL_increment", {h(), 1, 2, 250, 0, ptr(&value), ptr(&out)}), 0);
    EXPECT_EQ(value, 1250u);
    ASSERT_EQ(status("rf_HL_decrement", {h(), 1, 2, 1000, 0, ptr(&value), ptr(&out)}), 0);
    EXPECT_EQ(value, 250u);
    EXPECT_EQ(out, snr);
    EXPECT_EQ(status("rf_HL_decrement", {h(), 1, 2, 251, 0, ptr(&value), ptr(&out)}),
              KQ_E_DECREMENT);

    // The card refuses a wrong key.
    ASSERT_EQ(status("rf_card", {h(), 1, ptr(&snr)}), 0);
    ASSERT_EQ(status("rf_load_key", {h(), 0, 3, ptr(wrong)}), 0);
    EXPECT_EQ(status("rf_authentication", {h(), 0, 3}), 0x04);
    // The refused card has left the selected state; selected again, it can be halted.
    EXPECT_EQ(status("rf_halt", {h()}), 0x01);
    ASSERT_EQ(status("rf_card", {h(), 1, ptr(&snr)}), 0);
    EXPECT_EQ(status("rf_halt", {h()}), 0);
}

TEST_F(Com1Reader, VicinityTagsAndIcodeLabel) {
    // kovax-sim's three tags, in inventory slot order.
    const unsigned char uids[3][8] = {
        {0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 0x04, 0xE0},
        {0x52, 0x62, 0x72, 0x82, 0x02, 0x01, 0x04, 0xE0},
        {0xA7, 0xB7, 0xC7, 0xD7, 0x03, 0x01, 0x04, 0xE0},
    };
    unsigned char out[256];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(status("rf_inventory", {h(), 0x00, 0x00, ptr(out)}), 0);
    ASSERT_EQ(out[0], 27);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(out + 2 + 9 * i, uids[i], 8), 0) << "tag " << i;
    EXPECT_EQ(out[28], 0xEE) << "written past the three records";

    const unsigned char* uid = uids[2];
    const unsigned char data[4] = {0x57, 0x49, 0x4E, 0x32};
    ASSERT_EQ(status("rf_write_single_block", {h(), 0x02, 9, ptr(uid), ptr(data)}), 0);
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(status("rf_read_mulblock", {h(), 0x02, 9, 1, ptr(uid), ptr(out)}), 0);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 6),
              (std::vector<unsigned char>{4, 0x57, 0x49, 0x4E, 0x32, 0xEE}));
    EXPECT_EQ(call("rf_get_datalen", {}), 6u);
    ASSERT_EQ(status("rf_get_sysinfo", {h(), 0x02, ptr(uid), ptr(out)}), 0);
    EXPECT_EQ(std::memcmp(out + 2, uid, 8), 0);

    // An addressed command that no tag in the field takes: nothing is written.
    const unsigned char absent[8] = {9, 9, 9, 9, 9, 9, 0x04, 0xE0};
    std::memset(out, 0xEE, sizeof out);
    EXPECT_NE(status("rf_read_mulblock", {h(), 0x02, 0, 1, ptr(absent), ptr(out)}), 0);
    EXPECT_EQ(out[0], 0xEE);

    ASSERT_EQ(status("rf_icode_anticoll", {h(), 0, 3, ptr(out)}), 0);
    EXPECT_EQ(call("rf_get_timeslots", {}), 16u);
    const unsigned char label[8] = {0x3C, 0x15, 0x8A, 0x20, 0x61, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(out + 8 * 12, label, 8), 0) << "0x3C = 60: slot 12 of 16";
}

TEST_F(Com1Reader, DesOnTheReaderAndOnTheHost) {
    // The reader's own key is 133457799BBCDFF1: the standard's worked example.
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    unsigned char out[9];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(status("des_op", {h(), 0, ptr(plain), ptr(out)}), 0);
    EXPECT_EQ(std::memcmp(out, cipher, 8), 0);
    EXPECT_EQ(out[8], 0xEE);

    unsigned char host[17];
    std::memset(host, 0xEE, sizeof host);
    EXPECT_EQ(status("rf_encrypt", {ptr(key), ptr(plain), 8, ptr(host)}), 0);
    EXPECT_EQ(std::memcmp(host, cipher, 8), 0);
    EXPECT_EQ(status("rf_decrypt", {ptr(key), ptr(cipher), 8, ptr(host)}), 0);
    EXPECT_EQ(std::memcmp(host, plain, 8), 0);
    // Nine bytes make two blocks, and not a byte more is written.
    EXPECT_EQ(status("rf_encrypt", {ptr(key), ptr(plain), 9, ptr(host)}), 0);
    EXPECT_EQ(std::memcmp(host, cipher, 8), 0);
    EXPECT_EQ(host[16], 0xEE);

    char text[17];
    EXPECT_EQ(status("hex_a", {ptr(cipher), ptr(text), 8}), 0);
    EXPECT_STREQ(text, "85E813540F0AB405");
    unsigned char bytes[9];
    EXPECT_EQ(status("a_hex", {ptr("85e813540f0ab405"), ptr(bytes), 16}), 0);
    EXPECT_EQ(std::memcmp(bytes, cipher, 8), 0);
    EXPECT_EQ(status("a_hex", {ptr("8G"), ptr(bytes), 2}), -1);
}

TEST_F(Com1Reader, CpuCardSamTypeBAndTags) {
    // The CPU card: reset, then a file selected and read by APDU in transparent blocks.
    unsigned char reply[256];
    ASSERT_EQ(status("rf_pro_rst", {h(), ptr(reply)}), 0);
    const unsigned char select_app[] = {0,    0,    0,    14,   0x00, 0xA4, 0x04, 0x0C, 0x09,
                                        0xA0, 0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
    ASSERT_EQ(status("rf_pro_trn", {h(), ptr(select_app), ptr(reply)}), 0);
    EXPECT_EQ(std::vector<unsigned char>(reply, reply + 6),
              (std::vector<unsigned char>{0, 0, 0, 2, 0x90, 0x00}));
    const unsigned char select_ef[] = {0, 0, 0, 7, 0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x15};
    ASSERT_EQ(status("rf_pro_trn", {h(), ptr(select_ef), ptr(reply)}), 0);
    const unsigned char read5[] = {0, 0, 0, 5, 0x00, 0xB0, 0x00, 0x00, 0x05};
    ASSERT_EQ(status("rf_pro_trn", {h(), ptr(read5), ptr(reply)}), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 4), 5), "HELLO");
    // rf_desfile_trn takes six arguments and writes the reply and its length.
    ASSERT_EQ(status("rf_desfile_ats", {h(), 1, ptr(reply)}), 0);
    unsigned char n = 0xEE;
    ASSERT_EQ(status("rf_desfile_trn", {h(), 1, ptr(select_app + 4), 14, ptr(reply), ptr(&n)}), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(reply[0], 0x90);

    // The SAM in slot 2, first slot code map.
    ASSERT_EQ(status("rf_sam_sel_rst", {h(), 2, 0, ptr(reply)}), 0);
    EXPECT_EQ(reply[0], 0x3B);
    const unsigned char block[] = {0,    0,    14,   0x00, 0xA4, 0x04, 0x0C, 0x09, 0xA0,
                                   0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
    ASSERT_EQ(status("rf_sam_sel_trn", {h(), 2, ptr(block), ptr(reply)}), 0);
    EXPECT_EQ(std::vector<unsigned char>(reply, reply + 2), (std::vector<unsigned char>{0x90, 0}));
    const unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x04};
    unsigned char six[7];
    std::memset(six, 0xEE, sizeof six);
    ASSERT_EQ(status("rf_sam_sel_trans", {h(), 2, 5, ptr(challenge), 6, ptr(six)}), 0);
    EXPECT_EQ(six[4], 0x90);
    EXPECT_EQ(six[6], 0xEE) << "written past the expected bytes";
    EXPECT_EQ(status("rf_sam_sel_pps", {h(), 2, ptr(challenge)}), KQ_E_RANGE);
    EXPECT_EQ(status("ARM_sam_sel_rst", {h(), 2, 0, ptr(reply)}), 0x0F) << "no ARM codes here";

    // The type B card: request, ATTRIB (the identifier, then four byte arguments), halt.
    ASSERT_EQ(status("rf_requestb", {h(), 0, 0, 0, ptr(reply)}), 0);
    kq_ulong pupi = 0;
    std::memcpy(&pupi, reply + 1, 4);
    ASSERT_EQ(status("rf_attrib", {h(), pupi, 0x01, 0x00, 0x08, 0x01}), 0);
    EXPECT_EQ(status("rf_haltb", {h(), pupi + 1}), 0x01) << "not its identifier";
    EXPECT_EQ(status("rf_haltb", {h(), pupi}), 0);

    // SRIX4K: a block written reads back.
    unsigned char chip = 0;
    ASSERT_EQ(status("srix4k_poll", {h(), ptr(&chip)}), 0);
    ASSERT_EQ(status("srix4k_select", {h(), chip}), 0);
    const unsigned char data[4] = {'W', 'I', 'N', '!'};
    ASSERT_EQ(status("srix4k_write", {h(), 12, ptr(data)}), 0);
    unsigned char back[5];
    std::memset(back, 0xEE, sizeof back);
    ASSERT_EQ(status("srix4k_read", {h(), 12, ptr(back)}), 0);
    EXPECT_EQ(std::memcmp(back, data, 4), 0);
    EXPECT_EQ(back[4], 0xEE);

    // AT88RF020 through the transparent exchange; AT080 with its 16-bit argument.
    const unsigned char code[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    ASSERT_EQ(status("at88rf020_check", {h(), 1, ptr(code)}), 0);
    ASSERT_EQ(status("at88rf020_write", {h(), 1, 3, ptr(code)}), 0);
    unsigned char page[9];
    std::memset(page, 0xEE, sizeof page);
    ASSERT_EQ(status("at88rf020_read", {h(), 1, 3, ptr(page)}), 0);
    EXPECT_EQ(std::memcmp(page, code, 8), 0);
    EXPECT_EQ(page[8], 0xEE);
    unsigned char uid[4] = {};
    ASSERT_EQ(status("at080_request", {h(), ptr(uid)}), 0);
    const unsigned char key[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(status("at080_authen", {h(), 0x12345, 0, ptr(key)}), 0);
    ASSERT_EQ(status("at080_write_afi", {h(), 0x10203, 0x07, 0}), 0);
    EXPECT_EQ(status("at080_commit", {h()}), KQ_E_AT080_COMMIT_ACK) << "nothing pending";
    ASSERT_EQ(status("at080_halt", {h()}), 0);
}

TEST_F(Dll, SecondOpenWhileCom1IsHeldIsDenied) {
    // A Windows serial driver admits one open at a time; Wine's serial ports do not enforce
    // the no-sharing open (a second CreateFileA of COM1 succeeds there).
    if (under_wine()) GTEST_SKIP() << "Wine does not make COM ports exclusive";
    const int32_t h = handle("rf_usbopen");
    ASSERT_GT(h, 0);
    EXPECT_EQ(handle("rf_usbopen"), KQ_E_DENIED);
    unsigned char text[100] = {};
    EXPECT_EQ(status("rf_get_status", {uint32_t(h), ptr(text)}), 0)
        << "the first handle still works";
    EXPECT_EQ(status("rf_usbclose", {uint32_t(h)}), 0);
}

// Run with COM1 on a terminal that nobody answers on: the port's time-outs must end the
// open's wake handshake, so the open gives up quickly instead of blocking in ReadFile.
class SilentCom1 : public Dll {};

TEST_F(SilentCom1, OpenGivesOpenFailureWithinASecond) {
    const DWORD start = GetTickCount();
    EXPECT_EQ(handle("rf_usbopen"), KQ_E_OPEN);
    EXPECT_LT(GetTickCount() - start, 1000u);
}

}  // namespace
