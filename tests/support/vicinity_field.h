// Test fixture: a simulated reader on COM1 with vicinity cards in its field, and helpers
// for the payloads and replies of command 0x20 / 0x10.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "cards/iso15693.h"
#include "icode_label.h"
#include "iso15693_tag.h"
#include "support/virtual_reader.h"

namespace kq::test {

// A tag's UID as the tests address it, the same as bytes, and an all-zero UID field.
inline const unsigned char kUid[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xE0};
inline const sim::Bytes kUidBytes(kUid, kUid + 8);
inline const sim::Bytes kZeros(8, 0x00);

inline sim::Bytes cat(std::initializer_list<sim::Bytes> parts) {
    sim::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline sim::Bytes bytes(const unsigned char* p, std::size_t n) {
    return sim::Bytes(p, p + n);
}

class VicinityFieldTest : public VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
    }

    // The three tags kovax-sim places by default, in slots 1, 2 and 7.
    std::vector<sim::Iso15693Tag*> add_three_tags() {
        std::vector<sim::Iso15693Tag*> tags;
        for (const auto& uid : sim::default_iso15693_uids())
            tags.push_back(&reader().field.add<sim::Iso15693Tag>(uid));
        return tags;
    }

    ReaderHandle h = 0;
};

}  // namespace kq::test
