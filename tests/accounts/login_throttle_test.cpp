// The login throttle on a clock of the test's own: free failures, then waits that double up to their
// bound, per client and per name; what a success forgets; records forgotten after an hour; and a table
// that stays within its bound while it keeps the names under attack.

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
        ASSERT_EQ(throttle.wait("alice", "203.0.113.9", now), 0s) << "before failure " << i + 1;
        throttle.failed("alice", "203.0.113.9", now);
        EXPECT_EQ(throttle.wait("alice", "203.0.113.9", now), waits[i]) << "after failure " << i + 1;
        if (waits[i] > 0s) {
            // still waiting half a second before the end, rounded up to a whole second; free at the end
            EXPECT_EQ(throttle.wait("alice", "203.0.113.9", now + waits[i] - 500ms), 1s);
            now += waits[i];
        }
    }
    // another client and another name are not slowed by it
    EXPECT_EQ(throttle.wait("alice", "198.51.100.7", now), 0s);
    EXPECT_EQ(throttle.wait("bob", "203.0.113.9", now), 0s);
}

TEST_F(LoginThrottle, ManyClientsTogetherMakeTheNameWaitAtMostAMinute) {
    login_throttle throttle;
    clock::time_point now = t0;
    for (int client = 0; client < 50; ++client) {
        ASSERT_EQ(throttle.wait("alice", "client " + std::to_string(client), now), 0s) << client;
        throttle.failed("alice", "client " + std::to_string(client), now);
    }
    EXPECT_EQ(throttle.wait("alice", "a new client", now), 0s);
    throttle.failed("alice", "client 50", now);
    EXPECT_EQ(throttle.wait("alice", "a new client", now), 1s);
    for (int more = 0; more < 20; ++more) {
        now += throttle.wait("alice", "a new client", now);
        throttle.failed("alice", "client " + std::to_string(51 + more), now);
    }
    EXPECT_EQ(throttle.wait("alice", "a new client", now), 60s);
    EXPECT_EQ(throttle.wait("alice", "a new client", now + 60s), 0s);
    EXPECT_EQ(throttle.wait("bob", "client 1", now), 0s);
}

TEST_F(LoginThrottle, ASuccessForgetsItsClientButNotTheName) {
    login_throttle::settings s;
    s.per_client = {1, 10s, 10s};
    s.per_name = {2, 20s, 20s};
    login_throttle throttle(s);
    throttle.failed("alice", "mallory", t0);
    throttle.failed("alice", "mallory", t0);
    EXPECT_EQ(throttle.wait("alice", "mallory", t0), 10s);
    throttle.succeeded("alice", "mallory");
    EXPECT_EQ(throttle.wait("alice", "mallory", t0), 0s);
    throttle.failed("alice", "other", t0);  // the third for the name
    EXPECT_EQ(throttle.wait("alice", "mallory", t0), 20s);
    throttle.succeeded("alice", "mallory");
    EXPECT_EQ(throttle.wait("alice", "mallory", t0), 20s);
}

TEST_F(LoginThrottle, AnHourWithoutAFailureForgetsEverything) {
    login_throttle throttle;
    for (int i = 0; i < 60; ++i) throttle.failed("alice", "mallory", t0);
    EXPECT_EQ(throttle.wait("alice", "mallory", t0), 900s);
    EXPECT_EQ(throttle.wait("alice", "mallory", t0 + 59min), 0s) << "the wait ended long before";
    // forgotten: five failures are free again
    for (int i = 0; i < 5; ++i) throttle.failed("alice", "mallory", t0 + 1h + std::chrono::seconds(i));
    EXPECT_EQ(throttle.wait("alice", "mallory", t0 + 1h + 5s), 0s);
}

TEST_F(LoginThrottle, TablesStayWithinTheirBoundAndKeepTheNamesUnderAttack) {
    login_throttle::settings s;
    s.most_records = 8;
    login_throttle throttle(s);
    for (int i = 0; i < 10; ++i) throttle.failed("alice", "mallory", t0);
    const auto alice = throttle.wait("alice", "mallory", t0);
    EXPECT_GT(alice, 0s);
    // names that an attacker makes up to push alice's records out, each a single failure
    for (int i = 0; i < 1000; ++i) throttle.failed("made up " + std::to_string(i), "mallory", t0 + 1s);
    EXPECT_LE(throttle.records(), 16u);
    EXPECT_EQ(throttle.wait("alice", "mallory", t0), alice);
    // a name of a megabyte costs a record like any other
    throttle.failed(std::string(1 << 20, 'x'), "mallory", t0 + 2s);
    EXPECT_LE(throttle.records(), 16u);
}

}  // namespace
}  // namespace tally::accounts
