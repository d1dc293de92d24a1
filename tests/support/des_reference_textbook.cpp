// The DES reference from the reader simulator's bit-by-bit cipher, written apart from the
// library's table-driven one.
#include <algorithm>

#include "des_unit.h"
#include "support/des_reference.h"

namespace kq::test {

std::vector<uint8_t> des_reference(const std::array<uint8_t, 8>& key, std::vector<uint8_t> data,
                                   bool encrypt) {
    data.resize((data.size() + 7) / 8 * 8, 0);
    std::vector<uint8_t> out(data.size());
    for (std::size_t i = 0; i < data.size(); i += 8) {
        std::array<uint8_t, 8> block;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i), 8, block.begin());
        const auto done = kq::sim::textbook_des(key, block, !encrypt);
        std::copy(done.begin(), done.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return out;
}

}  // namespace kq::test
