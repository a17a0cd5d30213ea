// The login throttle on a clock of the test's own: free failures, then waits that double up to their
// bound, per client and per name; attempts counted before their outcome is known; what a success
// takes back; records forgotten after an hour; and a table that stays within its bound while it keeps
// the names under attack.

#include "accounts/login_throttle.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace tally::accounts {
namespace {

using namespace std::chrono_literals;
using clock = login_throttle::clock;

class LoginThrottle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    clock::time_point t0 = clock::time_point{} + 1000h;
};

TEST_F(LoginThrottle, AClientWaitsLongerAfterEachFailureBeyondTheFreeOnes) {
    login_throttle throttle;
    clock::time_point now = t0;
    // the waits after failure 1, 2, ...: five free, then 1 s doubling to 15 minutes
    const std::vector<std::chrono::seconds> waits = {0s, 0s, 0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s,
                                                     512s, 900s, 900s, 900s};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        ASSERT_EQ(throttle.attempt("alice", "203.0.113.9", now), 0s) << "attempt " << i + 1;
        if (waits[i] == 0s) continue;
        EXPECT_EQ(throttle.attempt("alice", "203.0.113.9", now), waits[i]) << "after failure " << i + 1;
        // still waiting half a second before the end, rounded up to a whole second; free at the end
        EXPECT_EQ(throttle.attempt("alice", "203.0.113.9", now + waits[i] - 500ms), 1s);
        now += waits[i];
    }
    // another client and another name are not slowed by it
    EXPECT_EQ(throttle.attempt("alice", "198.51.100.7", now), 0s);
    EXPECT_EQ(throttle.attempt("bob", "203.0.113.9", now), 0s);
}

TEST_F(LoginThrottle, ManyClientsTogetherMakeTheNameWaitAtMostAMinute) {
    login_throttle throttle;
    clock::time_point now = t0;
    for (int client = 0; client < 50; ++client)
        ASSERT_EQ(throttle.attempt("alice", "client " + std::to_string(client), now), 0s) << client;
    ASSERT_EQ(throttle.attempt("alice", "client 50", now), 0s);
    EXPECT_EQ(throttle.attempt("alice", "a new client", now), 1s);
    for (int more = 0; more < 20; ++more) {
        now += throttle.attempt("alice", "a new client", now);
        ASSERT_EQ(throttle.attempt("alice", "client " + std::to_string(51 + more), now), 0s);
    }
    EXPECT_EQ(throttle.attempt("alice", "a new client", now), 60s);
    EXPECT_EQ(throttle.attempt("alice", "a new client", now + 60s), 0s);
    EXPECT_EQ(throttle.attempt("bob", "client 1", now), 0s);
}

// Guesses sent at once are each counted as they start: the seventh waits, however the first six end.
TEST_F(LoginThrottle, AttemptsCountBeforeTheirOutcomeIsKnown) {
    login_throttle throttle;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(throttle.attempt("alice", "mallory", t0), 0s) << i;
    EXPECT_EQ(throttle.attempt("alice", "mallory", t0), 1s);
}

TEST_F(LoginThrottle, ASuccessForgetsItsClientAndTakesItselfBackFromTheName) {
    login_throttle::settings s;
    s.per_client = {1, 10s, 10s};
    s.per_name = {2, 20s, 20s};
    login_throttle throttle(s);
    ASSERT_EQ(throttle.attempt("alice", "mallory", t0), 0s);
    ASSERT_EQ(throttle.attempt("alice", "mallory", t0), 0s);
    EXPECT_EQ(throttle.attempt("alice", "mallory", t0), 10s);
    throttle.succeeded("alice", "mallory");  // the second was right after all
    EXPECT_EQ(throttle.attempt("alice", "mallory", t0), 0s) << "the client's record is forgotten";
    // the name counts the first and this one, one beyond the free two with the next
    ASSERT_EQ(throttle.attempt("alice", "other", t0), 0s);
    EXPECT_EQ(throttle.attempt("alice", "a third", t0), 20s);
    throttle.succeeded("alice", "other");
    EXPECT_EQ(throttle.attempt("alice", "a third", t0), 0s) << "one failure fewer for the name";
}

// A failure known later than its attempt began (a slow hash) makes the wait count from when it was known.
TEST_F(LoginThrottle, TheWaitCountsFromWhenTheFailureWasKnown) {
    login_throttle throttle;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(throttle.attempt("alice", "mallory", t0), 0s) << i;
    throttle.failed("alice", "mallory", t0 + 3s);
    EXPECT_EQ(throttle.attempt("alice", "mallory", t0 + 3s), 1s);
    EXPECT_EQ(throttle.attempt("alice", "mallory", t0 + 3500ms), 1s);
    throttle.failed("alice", "mallory", t0);  // an older time moves nothing back
    EXPECT_EQ(throttle.attempt("alice", "mallory", t0 + 4s), 0s);
}

TEST_F(LoginThrottle, AnHourWithoutAFailureForgetsEverything) {
    login_throttle throttle;
    clock::time_point now = t0;
    for (int i = 0; i < 20; ++i) {
        now += throttle.attempt("alice", "mallory", now);  // the wait, which counts for nothing
        ASSERT_EQ(throttle.attempt("alice", "mallory", now), 0s) << i;
    }
    ASSERT_EQ(throttle.attempt("alice", "mallory", now), 900s);
    // forgotten an hour after the last failure: five are free again
    const clock::time_point later = now + 1h;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(throttle.attempt("alice", "mallory", later), 0s) << i;
    EXPECT_EQ(throttle.attempt("alice", "mallory", later), 1s);
}

TEST_F(LoginThrottle, TablesStayWithinTheirBoundAndKeepTheNamesUnderAttack) {
    login_throttle::settings s;
    s.most_records = 8;
    login_throttle throttle(s);
    clock::time_point now = t0;
    for (int i = 0; i < 10; ++i) now += throttle.attempt("alice", "mallory", now);
    const auto alice = throttle.attempt("alice", "mallory", now);
    EXPECT_GT(alice, 0s);
    // names that an attacker makes up to push alice's records out, each a single failure
    for (int i = 0; i < 1000; ++i) throttle.attempt("made up " + std::to_string(i), "mallory", now);
    EXPECT_LE(throttle.records(), 16u);
    EXPECT_EQ(throttle.attempt("alice", "mallory", now), alice);
    // a name of a megabyte costs a record like any other
    throttle.attempt(std::string(1 << 20, 'x'), "mallory", now);
    EXPECT_LE(throttle.records(), 16u);
}

}  // namespace
}  // namespace tally::accounts
