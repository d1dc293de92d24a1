// Fixture for the card-family tests: a serial reader with the default field and slots, the
// T=CL card identifier back at its load value, and helpers for byte strings.
#pragma once

#include <cstring>
#include <initializer_list>

#include "cards/cards.h"
#include "support/virtual_reader.h"

namespace kq::test {

class CardsTest : public VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
    }
    void TearDown() override {
        VirtualReaderTest::TearDown();
    }

    // A reply of status 0 carrying `data`, scripted for the next command.
    void reply_with(sim::Bytes data) { reader().script(sim::ok(std::move(data))); }

    ReaderHandle h = 0;
};

// The bytes of `buffer` from `at`, `n` of them, as a byte string.
inline sim::Bytes bytes_of(const unsigned char* buffer, std::size_t n, std::size_t at = 0) {
    return sim::Bytes(buffer + at, buffer + at + n);
}

}  // namespace kq::test
