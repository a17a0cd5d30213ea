// The threads that serve connections: every piece of work at once on a thread of its own, however
// many there are, and the threads of a burst kept for the next one, up to the bound; each of the
// others told of as it ends (the server then hands their free memory back).

#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace tally::http {
namespace {

using namespace std::chrono_literals;

// Waits up to 5 s for `done()`.
template <class Done>
bool eventually(Done done) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

TEST(WorkerPool, RunsAllWorkAtOnceAndKeepsUpToItsBoundOfThreads) {
    // never destroyed: its idle threads wait on it for good, and its threads tell of their end
    static std::atomic<int> ended{0};
    auto& pool = *new worker_pool(4, 256 * 1024, [] { ++ended; });
    constexpr int burst = 100;
    std::latch all_running(burst);
    std::atomic<int> finished{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    for (int i = 0; i < burst; ++i) {
        ASSERT_EQ(pool.run([&] {
            {
                std::lock_guard lock(m);
                threads.insert(std::this_thread::get_id());
            }
            all_running.arrive_and_wait();  // no piece finishes before every one has started
            ++finished;
        }), 0);
    }
    ASSERT_TRUE(eventually([&] { return finished == burst; })) << "the work did not all run at once";
    EXPECT_EQ(threads.size(), std::size_t{burst});
    EXPECT_TRUE(eventually([&] { return pool.idle() == 4; })) << pool.idle();
    EXPECT_TRUE(eventually([&] { return ended == burst - 4; })) << ended;

    // the next pieces, one after another, run on kept threads and make none
    std::set<std::thread::id> later;
    for (int i = 0; i < 8; ++i) {
        std::atomic<bool> ran{false};
        ASSERT_EQ(pool.run([&] {
            std::lock_guard lock(m);
            later.insert(std::this_thread::get_id());
            ran = true;
        }), 0);
        ASSERT_TRUE(eventually([&] { return ran && pool.idle() == 4; }));
    }
    for (const auto& id : later) EXPECT_EQ(threads.count(id), 1u) << "a new thread was made";
    EXPECT_EQ(ended, burst - 4) << "a kept thread ended";
}

}  // namespace
}  // namespace tally::http
