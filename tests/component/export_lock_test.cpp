// Every export that takes a reader handle takes that reader's lock, and holds it for all its
// exchanges (composite exports too): driven by the table of every export's row. Exports that
// take no handle take no reader's lock.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "harness.h"
#include "link/export_lock.h"
#include "support/cards_fixture.h"

using namespace kq;

namespace {

// The exports that name no reader.
const std::set<std::string> kNoHandle = {
    "hex_a",           "a_hex",       "rf_encrypt",      "rf_decrypt",       "rf_usbopen",
    "Open_USB",        "usb_set_timeouts", "set_host_check", "set_host_485", "lib_ver",
    "Set_Reader_Mode", "rf_get_datalen",   "rf_get_timeslots"};

class ExportLockOfEveryRow : public test::CardsTest {
  protected:
    void SetUp() override {
        CardsTest::SetUp();
        // Every command the reader runs first tries, from another thread, to take the lock
        // of the reader it came from.
        for (int code = 0; code < 256; ++code) {
            sim::Handler inner = reader().handler(static_cast<uint8_t>(code));
            if (!inner) continue;
            reader().on(static_cast<uint8_t>(code),
                        [this, inner](sim::Reader& rd, std::span<const uint8_t> p) {
                            std::thread([this] {
                                if (lock_->try_lock()) {
                                    ++free_;
                                    lock_->unlock();
                                }
                            }).join();
                            ++commands_;
                            return inner(rd, p);
                        });
        }
        lock_ = &test::link_of(h).lock;
    }
    link::ReaderLock* lock_ = nullptr;
    int commands_ = 0;
    int free_ = 0;
};

TEST_F(ExportLockOfEveryRow, EachExportWithAHandleTakesItsReadersLock) {
    const std::vector<fuzz::ExportRow> rows = fuzz::all_rows();
    // One row for each exported name.
    std::set<std::string> names;
    for (const auto& row : rows) names.insert(row.name);
    EXPECT_EQ(names.size(), 181u);
#ifdef KQ_EXPORTS_FILE
    std::ifstream list(KQ_EXPORTS_FILE);
    std::size_t exported = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++exported;
        EXPECT_TRUE(names.count(line)) << line << " has no row";
    }
    EXPECT_EQ(exported, 181u);
#endif

    link::Link& l = test::link_of(h);
    int with_commands = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        if (name == "rf_usbclose" || name == "Close_USB") continue;  // below
        // Arguments from an input of zeros: no null pointers, small numbers.
        static const uint8_t zeros[512] = {};
        fuzz::Input in(zeros, sizeof zeros);
        fuzz::Guarded buffers;
        ReaderHandle opened = h;
        fuzz::ExportCall call{in, h, buffers, opened};
        commands_ = free_ = 0;
        const uint32_t before = l.exports;
        row.call(call);
        if (opened != h && opened > 0) rf_usbclose(opened);
        if (kNoHandle.count(name)) {
            EXPECT_EQ(l.exports, before) << "took a reader's lock without a handle";
        } else {
            EXPECT_GT(l.exports, before) << "did not take its reader's lock";
        }
        EXPECT_EQ(free_, 0) << "a command reached the reader while its lock was free";
        with_commands += commands_ > 0;
        // Between exports the lock is free.
        ASSERT_TRUE(lock_->try_lock());
        lock_->unlock();
    }
    EXPECT_GT(with_commands, 140);  // most rows reach the reader with these arguments

    for (const char* close : {"rf_usbclose", "Close_USB"}) {
        SCOPED_TRACE(close);
        link::Link& current = test::link_of(h);
        const uint32_t before = current.exports;
        EXPECT_EQ(std::string(close) == "rf_usbclose" ? rf_usbclose(h) : Close_USB(h), 0);
        EXPECT_GT(current.exports, before);
        h = rf_usbopen();
        ASSERT_GT(h, 0);
    }
}

}  // namespace
