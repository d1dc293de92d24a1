// ISO 15693 tags for kovax-sim's --iso15693 option, one in each of the first slots of a
// 16-slot inventory: the tag of slot s has the UID 3s 44 55 66 s 01 04 E0 (the low four
// bits of its first byte choose the slot).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kovax_qj.h"

namespace kq::test {

// The UID of slot `slot`'s tag as 16 hex digits, as kovax-sim takes it and kovax prints it.
inline std::string slot_tag_text(int slot) {
    char text[17];
    std::snprintf(text, sizeof text, "3%X445566%02X0104E0", slot & 0x0F, slot & 0xFF);
    return text;
}

// The UID of slot `slot`'s tag as kovax prints it: most significant byte first.
inline std::string slot_tag_shown(int slot) {
    char text[17];
    std::snprintf(text, sizeof text, "E00401%02X665544%02X", slot & 0xFF, 0x30 | (slot & 0x0F));
    return text;
}

// The UID of slot `slot`'s tag as bytes, in the order the tag sends them.
inline std::vector<unsigned char> slot_tag_uid(int slot) {
    return {static_cast<unsigned char>(0x30 | slot), 0x44, 0x55, 0x66,
            static_cast<unsigned char>(slot),        0x01, 0x04, 0xE0};
}

// The --iso15693 list of the tags of slots 0 to n - 1.
inline std::string slot_tag_list(int n) {
    std::string list;
    for (int slot = 0; slot < n; ++slot) list += (slot ? "," : "") + slot_tag_text(slot);
    return list;
}

// Runs one 16-slot inventory on `h` and checks that it found the tags of slots 0 to n - 1
// in slot order (12 reply bytes for a tag, 1 for an empty slot).
inline void expect_inventory_of_slot_tags(ReaderHandle h, int n) {
    unsigned char out[256] = {};
    ASSERT_EQ(rf_inventory(h, 0x00, 0x00, out), 0);
    EXPECT_EQ(rf_get_datalen(), 12 * n + (16 - n));
    ASSERT_EQ(out[0], 9 * n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(std::vector<unsigned char>(out + 2 + 9 * i, out + 10 + 9 * i), slot_tag_uid(i))
            << "slot " << i;
}

// Opens the reader, checks its inventory of the tags of slots 0 to n - 1 as above, and
// closes it.
inline void expect_inventory_of_slot_tags(int n) {
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    expect_inventory_of_slot_tags(h, n);
    EXPECT_EQ(rf_usbclose(h), 0);
}

}  // namespace kq::test
