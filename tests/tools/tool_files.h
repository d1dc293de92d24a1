// Files of the tool tests: a scratch folder of a test's own, whole-file reads and writes, and
// bytes from hex.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"

namespace kq::test {

using FileBytes = std::vector<unsigned char>;

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A scratch directory of the test's own, removed with its files at the end.
class Scratch {
  public:
    Scratch() {
        char tmpl[] = "/tmp/kovax-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The names of the files in it, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::string dir_;
};

// The bytes a hex string spells, two digits a byte.
inline FileBytes from_hex(const std::string& hex) {
    FileBytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline FileBytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return FileBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
    const FileBytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

inline void write_bytes(const std::string& path, const FileBytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The dump of the default simulated card, raw, as kovax writes it.
inline FileBytes fresh_card(const Scratch& s) {
    const Ran r = run_kovax({"--sim", "mf", "dump", "-o", s.path("fresh.mfd")});
    EXPECT_EQ(r.exit, 0) << r.err;
    return read_bytes(s.path("fresh.mfd"));
}

inline void set_block(FileBytes& card, int block, const FileBytes& data) {
    std::copy(data.begin(), data.end(), card.begin() + 16 * block);
}

}  // namespace kq::test
