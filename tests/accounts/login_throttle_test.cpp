// The login throttle on a clock of the test's own: free failures, then waits that double up to their
// bound, per name and client, per client over all names and per name over all clients (for devices
// that never logged in as it); tickets in flight, which hold back a burst of guesses but let right
// logins sent at once all in; what a success forgets; records forgotten after an hour; and tables
// that stay within their bound while they keep the names under attack.

#include "accounts/login_throttle.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tally::accounts {
namespace {

using namespace std::chrono_literals;
using clock = login_throttle::clock;
using ticket = login_throttle::ticket;

class LoginThrottle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }

    // A wrong guess: 0s when it was let through (and then failed at `now`), else the wait it was told.
    static std::chrono::seconds guess(login_throttle& t, std::string_view name, std::string_view client, clock::time_point now,
                                      bool known_device = false) {
        auto may = t.attempt(name, client, known_device, now);
        if (!may) return may.error();
        may->failed(now);
        return 0s;
    }
    // A right password: 0s when it was let in, else the wait it was told.
    static std::chrono::seconds right(login_throttle& t, std::string_view name, std::string_view client, clock::time_point now,
                                      bool known_device = false) {
        auto may = t.attempt(name, client, known_device, now);
        if (!may) return may.error();
        may->succeeded();
        return 0s;
    }
    // Waits until `n` attempts are blocked on tickets in flight; fails the test after ten seconds,
    // which only a throttle that never blocks takes.
    static void until_waiting(const login_throttle& t, std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (t.waiting() < n) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no attempt waits";
            std::this_thread::yield();
        }
    }

    clock::time_point t0 = clock::time_point{} + 1000h;
};

TEST_F(LoginThrottle, AClientWaitsLongerAfterEachFailureAtANameBeyondTheFreeOnes) {
    login_throttle throttle;
    clock::time_point now = t0;
    // the waits after failure 1, 2, ...: five free, then 1 s doubling to 15 minutes
    const std::vector<std::chrono::seconds> waits = {0s, 0s, 0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s,
                                                     512s, 900s, 900s, 900s};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        ASSERT_EQ(guess(throttle, "alice", "203.0.113.9", now), 0s) << "attempt " << i + 1;
        if (waits[i] == 0s) continue;
        EXPECT_EQ(guess(throttle, "alice", "203.0.113.9", now), waits[i]) << "after failure " << i + 1;
        // still waiting half a second before the end, rounded up to a whole second; free at the end
        EXPECT_EQ(guess(throttle, "alice", "203.0.113.9", now + waits[i] - 500ms), 1s);
        EXPECT_EQ(right(throttle, "alice", "203.0.113.9", now + waits[i] - 500ms), 1s) << "tripped: the right one waits too";
        now += waits[i];
    }
    // another client and another name are not slowed by it
    EXPECT_EQ(right(throttle, "alice", "198.51.100.7", now), 0s);
    EXPECT_EQ(right(throttle, "bob", "203.0.113.9", now), 0s);
}

// One client trying many names: 30 a minute are free, then waits; other clients go on.
TEST_F(LoginThrottle, OneClientOverManyNamesIsHeldAfterThirtyAMinute) {
    login_throttle throttle;
    for (int i = 0; i < 31; ++i) ASSERT_EQ(guess(throttle, "name " + std::to_string(i), "mallory", t0), 0s) << i;
    EXPECT_EQ(guess(throttle, "a new name", "mallory", t0), 1s);
    EXPECT_EQ(right(throttle, "bob", "mallory", t0), 1s) << "the client tripped the rule";
    EXPECT_EQ(right(throttle, "bob", "198.51.100.7", t0), 0s);
    // one more comes free every two seconds, and a failure then costs the next wait
    EXPECT_EQ(guess(throttle, "a new name", "mallory", t0 + 2s), 0s);
    EXPECT_EQ(guess(throttle, "a new name", "mallory", t0 + 2s), 1s);
    // a minute without a failure gives the thirty back
    const clock::time_point later = t0 + 2s + 64s;
    for (int i = 0; i < 31; ++i) ASSERT_EQ(guess(throttle, "later " + std::to_string(i), "mallory", later), 0s) << i;
    EXPECT_EQ(guess(throttle, "a new name", "mallory", later), 1s);
}

// Guesses at one name from everywhere make new devices wait, up to a minute; a device that logged in
// as the name before is never held by them.
TEST_F(LoginThrottle, ManyClientsAtOneNameHoldNewDevicesOnly) {
    login_throttle throttle;
    clock::time_point now = t0;
    for (int client = 0; client < 51; ++client)
        ASSERT_EQ(guess(throttle, "carol", "client " + std::to_string(client), now), 0s) << client;
    EXPECT_EQ(right(throttle, "carol", "a new client", now), 1s);
    EXPECT_EQ(right(throttle, "carol", "carol's phone", now, true), 0s) << "her own device";
    for (int more = 0; more < 20; ++more) {
        now += 60s;
        ASSERT_EQ(guess(throttle, "carol", "client " + std::to_string(51 + more), now), 0s);
    }
    EXPECT_EQ(guess(throttle, "carol", "a new client", now), 60s);
    EXPECT_EQ(right(throttle, "carol", "carol's phone", now, true), 0s);
    EXPECT_EQ(guess(throttle, "carol", "carol's phone", now, true), 0s) << "its wrong passwords count for its client only";
    EXPECT_EQ(right(throttle, "carol", "a new client", now + 60s), 0s);
    EXPECT_EQ(right(throttle, "bob", "client 1", now), 0s);
}

// The reported fault: 8 right logins at once from one address got 429 for up to a fifth of them.
TEST_F(LoginThrottle, RightLoginsSentAtOnceAreAllLetIn) {
    login_throttle throttle;
    constexpr int clients = 8, rounds = 50;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r)
                if (right(throttle, "alice", "203.0.113.9", t0) != 0s) ++refused;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(throttle.waiting(), 0u);
}

// Guesses sent at once go on only as far as the free failures reach, were they all wrong: the sixth
// waits for the first five, and once they have failed, the seventh for the sixth, which trips the rule.
TEST_F(LoginThrottle, ABurstOfGuessesIsHeldAsIfTheyCameOneByOne) {
    login_throttle throttle;
    std::vector<ticket> five;
    for (int i = 0; i < 5; ++i) {
        auto may = throttle.attempt("alice", "mallory", false, t0);
        ASSERT_TRUE(may) << i;
        five.push_back(std::move(*may));
    }
    std::optional<std::chrono::seconds> sixth;
    std::optional<ticket> sixth_ticket;
    std::thread six([&] {
        auto may = throttle.attempt("alice", "mallory", false, t0);
        if (may) sixth_ticket.emplace(std::move(*may));
        sixth = may ? 0s : may.error();
    });
    until_waiting(throttle, 1);
    for (int i = 0; i < 4; ++i) five[static_cast<std::size_t>(i)].failed(t0);
    EXPECT_EQ(throttle.waiting(), 1u) << "one still in flight could be the sixth failure";
    five[4].failed(t0);
    six.join();
    ASSERT_EQ(sixth, 0s) << "five failures known, the sixth may be tried";

    std::optional<std::chrono::seconds> seventh;
    std::thread seven([&] { seventh = guess(throttle, "alice", "mallory", t0); });
    until_waiting(throttle, 1);
    sixth_ticket->failed(t0);
    seven.join();
    EXPECT_EQ(seventh, 1s);
}

// A right login among guesses in flight waits its turn and then goes in.
TEST_F(LoginThrottle, ARightLoginWaitsForTheTicketsInFlightAndGoesIn) {
    login_throttle throttle;
    std::vector<ticket> in_flight;
    for (int i = 0; i < 5; ++i) in_flight.push_back(std::move(*throttle.attempt("alice", "home", false, t0)));
    std::optional<std::chrono::seconds> let_in;
    std::thread sixth([&] { let_in = right(throttle, "alice", "home", t0); });
    until_waiting(throttle, 1);
    in_flight[0].succeeded();
    sixth.join();
    EXPECT_EQ(let_in, 0s);
}

TEST_F(LoginThrottle, ASuccessForgetsItsGuessesAtTheNameButNotTheClientsOrTheNames) {
    login_throttle::settings s;
    s.per_name_and_client = {1, 10s, 10s};
    s.per_client = {3, 30s, 30s};
    s.per_name = {3, 20s, 20s};
    login_throttle throttle(s);
    ASSERT_EQ(guess(throttle, "alice", "mallory", t0), 0s);
    ASSERT_EQ(guess(throttle, "alice", "mallory", t0), 0s);
    EXPECT_EQ(guess(throttle, "alice", "mallory", t0), 10s);
    EXPECT_EQ(right(throttle, "alice", "mallory", t0 + 10s), 0s);
    EXPECT_EQ(guess(throttle, "alice", "mallory", t0 + 10s), 0s) << "the pair's record is forgotten";
    // the client has failed three times now, the name too: both are one short of their wait
    EXPECT_EQ(guess(throttle, "bob", "mallory", t0 + 10s), 0s);
    EXPECT_EQ(guess(throttle, "carl", "mallory", t0 + 10s), 30s) << "the client's failures stand";
    EXPECT_EQ(guess(throttle, "alice", "other", t0 + 10s), 0s);
    EXPECT_EQ(guess(throttle, "alice", "a third", t0 + 10s), 20s) << "the name's failures stand";
}

// A ticket dropped without an outcome (its check raised) counts as a failure when it began.
TEST_F(LoginThrottle, ATicketDroppedUnsettledIsAFailure) {
    login_throttle throttle;
    for (int i = 0; i < 6; ++i) {
        auto may = throttle.attempt("alice", "mallory", false, t0);
        ASSERT_TRUE(may) << i;
    }
    EXPECT_EQ(guess(throttle, "alice", "mallory", t0), 1s);
}

// A failure known later than its attempt began (a slow hash) makes the wait count from when it was known.
TEST_F(LoginThrottle, TheWaitCountsFromWhenTheFailureWasKnown) {
    login_throttle throttle;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(guess(throttle, "alice", "mallory", t0), 0s) << i;
    auto sixth = throttle.attempt("alice", "mallory", false, t0);
    ASSERT_TRUE(sixth);
    sixth->failed(t0 + 3s);
    EXPECT_EQ(guess(throttle, "alice", "mallory", t0 + 3s), 1s);
    EXPECT_EQ(guess(throttle, "alice", "mallory", t0 + 3500ms), 1s);
    EXPECT_EQ(guess(throttle, "alice", "mallory", t0 + 4s), 0s);
}

TEST_F(LoginThrottle, AnHourWithoutAFailureForgetsEverything) {
    login_throttle throttle;
    clock::time_point now = t0;
    for (int i = 0; i < 20; ++i) {
        now += guess(throttle, "alice", "mallory", now);  // the wait, which counts for nothing
        ASSERT_EQ(guess(throttle, "alice", "mallory", now), 0s) << i;
    }
    ASSERT_EQ(guess(throttle, "alice", "mallory", now), 900s);
    // forgotten an hour after the last failure: five are free again
    const clock::time_point later = now + 1h;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(guess(throttle, "alice", "mallory", later), 0s) << i;
    EXPECT_EQ(guess(throttle, "alice", "mallory", later), 1s);
}

TEST_F(LoginThrottle, TablesStayWithinTheirBoundAndKeepTheNamesUnderAttack) {
    login_throttle::settings s;
    s.most_records = 8;
    s.per_client.free_failures = 1'000'000;  // so that only the name's rules hold mallory
    login_throttle throttle(s);
    clock::time_point now = t0;
    for (int i = 0; i < 10; ++i) now += guess(throttle, "alice", "mallory", now);
    const auto alice = guess(throttle, "alice", "mallory", now);
    EXPECT_GT(alice, 0s);
    // names that an attacker makes up to push alice's records out, each a single failure
    for (int i = 0; i < 1000; ++i) guess(throttle, "made up " + std::to_string(i), "mallory", now);
    EXPECT_LE(throttle.records(), 24u);
    EXPECT_EQ(guess(throttle, "alice", "mallory", now), alice);
    // a name of a megabyte costs a record like any other
    guess(throttle, std::string(1 << 20, 'x'), "mallory", now);
    EXPECT_LE(throttle.records(), 24u);
}

}  // namespace
}  // namespace tally::accounts
