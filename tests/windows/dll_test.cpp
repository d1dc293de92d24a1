// kovax_qj.dll as a Windows application sees it: loaded with LoadLibraryA, every listed name
// found with GetProcAddress, nothing else exported, only system DLLs imported, and the reader
// driven through COM1 (kovax-sim under Wine) with a stack-pointer check around every call.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "stdcall_probe.h"

namespace {

const char* const kListedNames[] = {
#include "export_names.inc"
};

// Wine exports this from its ntdll; Windows does not.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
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
    const uint32_t args[2] = {2, 3};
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
    static const IMAGE_NT_HEADERS32* nt() {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base() + dos->e_lfanew);
    }
    static const IMAGE_DATA_DIRECTORY& directory(int which) {
        return nt()->OptionalHeader.DataDirectory[which];
    }

    // Calls an export by name with 32-bit arguments; fails the test if it did not pop them.
    static uint32_t call(const char* name, std::initializer_list<uint32_t> args) {
        const FARPROC fn = GetProcAddress(module_, name);
        if (!fn) {
            ADD_FAILURE() << name << " is not exported";
            return 0xFFFFFFFF;
        }
        int32_t moved = 0x7FFFFFFF;
        const uint32_t eax = kq_probe_call(reinterpret_cast<const void*>(fn), std::data(args),
                                           static_cast<uint32_t>(args.size()), &moved);
        EXPECT_EQ(moved, 0) << name << " left the stack pointer moved by " << moved << " bytes";
        return eax;
    }
    static int16_t status(const char* name, std::initializer_list<uint32_t> args) {
        return static_cast<int16_t>(call(name, args) & 0xFFFF);
    }
    static int32_t handle(const char* name) { return static_cast<int32_t>(call(name, {})); }
    static uint32_t ptr(const void* p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    }

    static HMODULE module_;
};
HMODULE Dll::module_ = nullptr;

TEST_F(Dll, IsA32BitModuleExportingExactlyTheListedNamesUndecorated) {
    EXPECT_EQ(nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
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
    const std::set<std::string> allowed = {"kernel32.dll", "hid.dll", "setupapi.dll", "msvcrt.dll"};
    const IMAGE_DATA_DIRECTORY& d = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(d.VirtualAddress, 0u);
    std::set<std::string> imported;
    for (auto* i = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base() + d.VirtualAddress);
         i->Name; ++i)
        imported.insert(lower(reinterpret_cast<const char*>(base() + i->Name)));
    for (const std::string& dll : imported) EXPECT_TRUE(allowed.count(dll)) << "imports " << dll;
    EXPECT_TRUE(imported.count("kernel32.dll"));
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
