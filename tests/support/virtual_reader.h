// Test fixture: a clean virtual machine (virtual platform, link state at its load values)
// and helpers to attach and open a simulated reader on COM1 or on USB HID.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>

#include "kovax_qj.h"
#include "link/link.h"
#include "link/registry.h"
#include "reader.h"
#include "virtual_platform.h"

namespace kq::test {

// The link of an open reader (the test stops at once for a handle with none).
inline link::Link& link_of(ReaderHandle h) {
    link::Link* l = link::find_link(h);
    if (!l) throw std::runtime_error("no link for this handle");
    return *l;
}

class VirtualReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vp().reset();
        link::reset_link_state_for_tests();
    }
    void TearDown() override { vp().reset(); }

    static sim::VirtualPlatform& vp() { return sim::virtual_platform(); }

    // Attaches a reader to COM1 and opens it; the open's own exchanges are forgotten.
    ReaderHandle open_serial() {
        port_ = &vp().add_serial("COM1");
        hid_ = nullptr;  // a device of an earlier open may be gone with a reset
        reader_ = port_->reader.get();
        const ReaderHandle h = rf_usbopen();
        EXPECT_GT(h, 0);
        forget();
        return h;
    }

    // Attaches a HID reader and opens it; the open's own exchanges are forgotten.
    ReaderHandle open_hid() {
        hid_ = &vp().add_hid();
        port_ = nullptr;
        reader_ = hid_->reader.get();
        const ReaderHandle h = rf_usbopen();
        EXPECT_GT(h, 0);
        forget();
        return h;
    }

    void forget() {
        vp().calls.clear();
        if (reader_) reader_->received.clear();
        if (port_) port_->written.clear();
        if (hid_) {
            hid_->set_reports.clear();
            hid_->get_reports = 0;
        }
    }

    sim::Reader& reader() { return *reader_; }

    // The one command the reader received since forget(), checked to be exactly one.
    sim::ReceivedCommand only_command() {
        EXPECT_EQ(reader_->received.size(), 1u);
        return reader_->received.empty() ? sim::ReceivedCommand{} : reader_->received.back();
    }

    sim::VirtualSerialPort* port_ = nullptr;
    sim::VirtualHidDevice* hid_ = nullptr;
    sim::Reader* reader_ = nullptr;
};

}  // namespace kq::test
