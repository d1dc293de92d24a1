// The platform's lock and per-thread byte: recursion and exclusion across threads, one value
// per thread, and a slot given back by each destroyed value (more of them than the system has
// slots are made and destroyed one after another).
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/lock.h"

namespace kq::platform {
namespace {

TEST(PlatformLock, IsRecursiveForItsHolderAndExcludesOtherThreads) {
    Lock lock;
    lock.lock();
    lock.lock();  // the holder takes it again
    bool other_got_it = true;
    std::thread([&] { other_got_it = lock.try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    lock.unlock();
    std::thread([&] { other_got_it = lock.try_lock(); }).join();
    EXPECT_FALSE(other_got_it) << "held once more by this thread";
    lock.unlock();
    std::thread([&] {
        other_got_it = lock.try_lock();
        if (other_got_it) lock.unlock();
    }).join();
    EXPECT_TRUE(other_got_it);
    const std::lock_guard<Lock> guard(lock);  // BasicLockable
}

TEST(PlatformLock, CountsOfManyThreadsAddUp) {
    Lock lock;
    int count = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i) {
                const std::lock_guard<Lock> outer(lock);
                const std::lock_guard<Lock> inner(lock);
                ++count;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, 40000);
}

TEST(ThreadByte, HoldsOneValuePerThread) {
    ThreadByte value;
    EXPECT_EQ(uint8_t{value}, 0);
    value = 7;
    uint8_t seen = 0xFF;
    std::thread([&] {
        seen = value;
        value = 9;
    }).join();
    EXPECT_EQ(seen, 0) << "a new thread starts at 0";
    EXPECT_EQ(uint8_t{value}, 7);
}

TEST(ThreadByte, GivesItsSlotBackWhenDestroyed) {
    for (int i = 0; i < 3000; ++i) {
        ThreadByte value;
        value = 200;
        ASSERT_EQ(uint8_t{value}, 200) << "no slot left after " << i << " values";
    }
}

}  // namespace
}  // namespace kq::platform
