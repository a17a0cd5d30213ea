/*
 * Tests a byte budget that threads share through leases: take blocks until its bytes fit, and
 * dropping the lease gives them back. Most tests hold a lease, start a thread that must block,
 * wait until the budget reports it waiting, then drop the lease and join. The last one runs eight
 * threads against the budget at once.
 */
#include "accounts/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tally::accounts {
namespace {

// Waits until `n` takers wait on `b`; fails the test instead of hanging.
void wait_for_waiting(const memory_budget& b, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (b.waiting() != n) {
        // ASSERT_LT returns from this helper only; the calling test goes on.
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "never " << n << " waiting";
        std::this_thread::yield();
    }
}

TEST(MemoryBudget, HoldersShareItUpToItsTotalAndTheNextWaits) {
    memory_budget b(100);
    std::optional<memory_budget::lease> parts[4];
    for (auto& p : parts) p.emplace(b.take(25));  // all four fit at once: none waits
    EXPECT_EQ(b.held(), 100u);

    std::atomic<bool> got{false};
    std::thread fifth([&] {
        auto l = b.take(1);
        got = true;
    });
    wait_for_waiting(b, 1);
    EXPECT_FALSE(got);
    // Frees 25, so the request for 1 fits. Its lease ends with the thread, which leaves 3 * 25 =
    // 75 held.
    parts[2].reset();
    fifth.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(b.held(), 75u);
}

TEST(MemoryBudget, ServesInTheOrderAsked) {
    // a large taker is not overtaken by a small one that would fit: it would wait for ever
    memory_budget b(100);
    std::optional<memory_budget::lease> first(b.take(60));
    std::mutex m;
    std::vector<int> order;
    std::thread large([&] {
        auto l = b.take(100);
        const std::lock_guard lock(m);
        order.push_back(1);
    });
    // The small taker starts only once the large one is queued, which fixes the order the test
    // expects.
    wait_for_waiting(b, 1);
    std::thread small([&] {
        auto l = b.take(10);
        const std::lock_guard lock(m);
        order.push_back(2);
    });
    wait_for_waiting(b, 2);
    EXPECT_EQ(b.held(), 60u) << "the small taker fits, but its turn has not come";
    // With 60 back, the large taker gets all 100, so the small one must wait for that lease to
    // end. Each thread records itself while still holding its lease, so the vector shows the order
    // of the grants.
    first.reset();
    large.join();
    small.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(b.held(), 0u);
}

TEST(MemoryBudget, MoreThanTheWholeRunsAlone) {
    memory_budget b(100);
    {
        auto l = b.take(1000);
        // The request for 1000 is cut to the total, or it could never be met.
        EXPECT_EQ(l.bytes(), 100u);
        EXPECT_EQ(b.held(), 100u);
    }
    // One byte is enough to keep the big taker out, since it needs all 100.
    std::optional<memory_budget::lease> small(b.take(1));
    std::atomic<bool> got{false};
    std::thread big([&] {
        auto l = b.take(1000);
        got = true;
    });
    wait_for_waiting(b, 1);
    EXPECT_FALSE(got);
    small.reset();
    big.join();
    EXPECT_TRUE(got);
}

TEST(MemoryBudget, ManyTakersNeverHoldMoreThanTheTotal) {
    memory_budget b(100);
    std::atomic<std::size_t> in_use{0};
    std::atomic<std::size_t> peak{0};
    std::vector<std::thread> takers;
    for (std::size_t t = 0; t < 8; ++t) {
        takers.emplace_back([&, t] {
            for (std::size_t i = 0; i < 300; ++i) {
                // Sizes run from 1 to 60, so some pairs fit together and others do not.
                const std::size_t bytes = 1 + (t * 37 + i * 11) % 60;
                auto l = b.take(bytes);
                // Added after the lease is granted and taken off before it ends, so in_use never
                // exceeds what the leases cover.
                const std::size_t now = in_use += bytes;
                std::size_t seen = peak;
                // A failed exchange reloads seen, so the loop ends once the peak is at least now.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                in_use -= bytes;
            }
        });
    }
    for (auto& t : takers) t.join();
    EXPECT_LE(peak.load(), 100u);
    EXPECT_EQ(b.held(), 0u);
    EXPECT_EQ(b.waiting(), 0u);
}

}  // namespace
}  // namespace tally::accounts
