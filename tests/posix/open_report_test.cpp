// The record of a serial open's attempts on the real POSIX platform, for every kind of path
// COM1 can point at, beside the open's result (which the record never changes); and the
// registry of the descriptors the library owns.
#include "link/open_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kovax_qj.h"
#include "platform/posix/posix_internal.h"
#include "support/pty_reader.h"

using kq::link::OpenOutcome;
using kq::test::PtyReader;

namespace {

// The newest attempt on a serial port.
const kq::link::OpenAttempt* serial_attempt() {
    // The scan runs to the end without stopping at a match, so with several serial attempts the
    // last one recorded wins. HID attempts are skipped, and the result is null when no serial port
    // was tried, so callers assert on it before reading a field.
    const kq::link::OpenAttempt* found = nullptr;
    for (std::size_t i = 0; i < kq::link::open_attempt_count(); ++i)
        if (kq::link::open_attempt(i).kind == kq::link::DeviceKind::kSerial)
            found = &kq::link::open_attempt(i);
    return found;
}

std::size_t serial_attempts() {
    std::size_t n = 0;
    // The comparison adds 1 for a serial attempt and 0 for a HID one.
    for (std::size_t i = 0; i < kq::link::open_attempt_count(); ++i)
        n += kq::link::open_attempt(i).kind == kq::link::DeviceKind::kSerial;
    return n;
}

}  // namespace

TEST(OpenReport, EachKindOfPathIsNamedAndTheResultIsUnchanged) {
    char file[] = "/tmp/kq_not_a_port_XXXXXX";
    // mkstemp replaces the X's in place, so the path must be a writable array. Only the name is
    // needed afterwards, hence the immediate close.
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    // Result and outcome are listed separately because neither follows from the other: the
    // directory and the regular file are both kNotSerial, yet the opens return -32 and -33.
    struct Case {
        const char* what;
        std::string path;
        int32_t result;
        OpenOutcome outcome;
        int os_error;
    } cases[] = {
        {"no such device", "/dev/kq-no-such-tty", -32, OpenOutcome::kNoDevice, ENOENT},
        {"a regular file", file, -33, OpenOutcome::kNotSerial, ENOTTY},
        {"a directory", "/tmp", -32, OpenOutcome::kNotSerial, EISDIR},
        {"/dev/null", "/dev/null", -33, OpenOutcome::kNotSerial, ENOTTY},
    };
    for (const auto& c : cases) {
        setenv("KOVAX_QJ_COM1", c.path.c_str(), 1);
        EXPECT_EQ(Open_USB(), c.result) << c.what;
        const auto* a = serial_attempt();
        ASSERT_NE(a, nullptr) << c.what;
        // If attempts piled up across opens, the fourth case would count 4 here.
        EXPECT_EQ(serial_attempts(), 1u) << c.what;  // the last open's only
        EXPECT_EQ(a->outcome, c.outcome) << c.what;
        EXPECT_EQ(a->os_error, c.os_error) << c.what;
        EXPECT_EQ(std::string(a->path), c.path) << c.what;
    }
    unlink(file);
}

TEST(OpenReport, PortsThatAnswerAreHeldOrSilent) {
    PtyReader good({.answered = 1000});
    ASSERT_TRUE(good.ok());
    good.make_com1();
    const int32_t h = Open_USB();
    ASSERT_GT(h, 0);
    ASSERT_NE(serial_attempt(), nullptr);
    EXPECT_EQ(serial_attempt()->outcome, OpenOutcome::kUsable);

    // The same port again, while this process holds it.
    EXPECT_EQ(Open_USB(), -36);
    // Looked up afresh, because each open replaces the record that the earlier pointer came from.
    ASSERT_NE(serial_attempt(), nullptr);
    EXPECT_EQ(serial_attempt()->outcome, OpenOutcome::kHeld);
    EXPECT_EQ(serial_attempt()->holder_pid, static_cast<int>(getpid()));
    EXPECT_EQ(Close_USB(h), 0);

    PtyReader silent({.answered = 0, .silent_after = true});
    ASSERT_TRUE(silent.ok());
    silent.make_com1();
    EXPECT_EQ(Open_USB(), -32);
    ASSERT_NE(serial_attempt(), nullptr);
    EXPECT_EQ(serial_attempt()->outcome, OpenOutcome::kNotAnswering);
    // One command reached the reader, so the open gave up after a single unanswered query.
    EXPECT_EQ(silent.commands(), 1);
}

TEST(OwnedDescriptors, RegisterReleaseAndKinds) {
    using kq::platform::DescriptorKind;
    constexpr int kBase = 100000;  // numbers no real descriptor has here
    // Odd offsets are registered as HID and even ones as serial, so kBase + 299 is HID and kBase +
    // 298 serial.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(kq::platform::register_descriptor(
            kBase + i, i % 2 ? DescriptorKind::kHid : DescriptorKind::kSerial));
    EXPECT_TRUE(kq::platform::owns_descriptor(kBase + 299, DescriptorKind::kHid));
    EXPECT_FALSE(kq::platform::owns_descriptor(kBase + 299, DescriptorKind::kSerial));
    // Without a kind, a descriptor of either kind matches.
    EXPECT_TRUE(kq::platform::owns_descriptor(kBase + 298));
    // One past the last number registered, 100299.
    EXPECT_FALSE(kq::platform::owns_descriptor(kBase + 300));
    for (int i = 0; i < 300; ++i) kq::platform::release_descriptor(kBase + i);
    EXPECT_FALSE(kq::platform::owns_descriptor(kBase + 298));
    // Neither -1 nor 0 was registered here, so neither may be reported as owned.
    EXPECT_FALSE(kq::platform::owns_descriptor(-1));
    EXPECT_FALSE(kq::platform::owns_descriptor(0));
}
