// Each export of the reader-control and card families holds the process-wide export lock for
// all its exchanges, composite exports too: another thread cannot take the lock while any of
// their commands is with the reader.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "link/export_lock.h"
#include "support/cards_fixture.h"

using namespace kq;

namespace {

class ExportLockHeld : public test::CardsTest {
  protected:
    void SetUp() override {
        CardsTest::SetUp();
        // Every command the reader runs first asks, from another thread, for the lock.
        for (int code = 0; code < 256; ++code) {
            sim::Handler inner = reader().handler(static_cast<uint8_t>(code));
            if (!inner) continue;
            reader().on(static_cast<uint8_t>(code),
                        [this, inner](sim::Reader& rd, std::span<const uint8_t> p) {
                            std::thread([this] {
                                if (link::export_mutex().try_lock()) {
                                    ++free_;
                                    link::export_mutex().unlock();
                                }
                            }).join();
                            ++commands_;
                            return inner(rd, p);
                        });
        }
    }
    int commands_ = 0;
    int free_ = 0;
};

TEST_F(ExportLockHeld, ForEveryCommandOfAnExport) {
    unsigned char out[256];
    const unsigned char uid[8] = {1, 2, 3, 4, 5, 6, 7, 0xE0}, data[16] = {};
    struct Case {
        const char* name;
        std::function<int()> call;
        int commands;  // at least
    } cases[] = {
        {"rf_get_status", [&] { return rf_get_status(h, out); }, 1},
        {"rf_getport", [&] { return rf_getport(h, out); }, 1},
        {"rf_set_485", [&] { return rf_set_485(h, 1); }, 1},
        {"rf_srd_eeprom (three chunks)", [&] { return rf_srd_eeprom(h, 0, 100, out); }, 3},
        {"rf_disp (status query, then display)", [&] { return rf_disp(h, 0, 12); }, 2},
        {"rf_disp_val", [&] { return rf_disp_val(h, 2, "12"); }, 2},
        {"rf_gettimehex", [&] { return rf_gettimehex(h, reinterpret_cast<char*>(out)); }, 1},
        {"LCD_On", [&] { return LCD_On(h); }, 1},
        {"rf_pro_rst", [&] { return rf_pro_rst(h, out); }, 1},
        {"rf_haltb", [&] { return rf_haltb(h, 0x12345678); }, 1},
        {"rf_sam_rst", [&] { return rf_sam_rst(h, 0, out); }, 1},
        {"rf_inventory", [&] { return rf_inventory(h, 0, 0, out); }, 1},
        {"rf_write_single_block (write, read back)",
         [&] { return rf_write_single_block(h, 2, 0, uid, data); }, 2},
        {"rf_alarm_EAS", [&] { return rf_alarm_EAS(h, 0, out); }, 1},
        {"rf_config_mode 0", [&] { return rf_config_mode(h, 0, 1); }, 1},
        {"srix4k_poll", [&] { return srix4k_poll(h, out); }, 1},
        {"at88rf020_read", [&] { return at88rf020_read(h, 1, 0, out); }, 1},
        {"at080_request", [&] { return at080_request(h, out); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands_ = free_ = 0;
        c.call();
        EXPECT_GE(commands_, c.commands);
        EXPECT_EQ(free_, 0);
    }
    // Between exports the lock is free.
    ASSERT_TRUE(link::export_mutex().try_lock());
    link::export_mutex().unlock();
}

}  // namespace
