// The 32-bit handle value of the Windows platform: a kernel handle survives the way through
// the library's ReaderHandle (truncated, then sign-extended at each use) on 32-bit and 64-bit
// Windows.
#include "platform/win32/handles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

namespace {

using kq::platform::to_handle;
using kq::platform::to_native;

TEST(Win32Handles, ValuesKeepTheirMeaningBothWays) {
    // The invalid handle value is -1 in either width; pseudo-handles are small negatives.
    EXPECT_EQ(to_handle(INVALID_HANDLE_VALUE), kq::platform::kInvalidHandle);
    EXPECT_EQ(to_native(kq::platform::kInvalidHandle), INVALID_HANDLE_VALUE);
    EXPECT_EQ(to_native(to_handle(GetCurrentThread())), GetCurrentThread());
    for (const intptr_t value : {intptr_t{4}, intptr_t{0x7FFFFFFC}, intptr_t{-2}}) {
        const auto h = reinterpret_cast<HANDLE>(value);
        EXPECT_EQ(to_native(to_handle(h)), h) << value;
        EXPECT_EQ(static_cast<intptr_t>(to_handle(h)), value);
    }
}

TEST(Win32Handles, AKernelHandleWorksThroughItsThirtyTwoBitValue) {
    char dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
    ASSERT_NE(GetTempFileNameA(dir, "kq", 0, path), 0u);
    const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const kq::platform::Handle value = to_handle(file);
    EXPECT_GT(value, 0) << "a kernel handle is positive as a ReaderHandle";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(to_native(value), "kovax", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(GetFileSize(to_native(value), nullptr), 5u);
    EXPECT_TRUE(CloseHandle(to_native(value)));
}

}  // namespace
