#pragma once
// Slows down guessing at passwords (sessions on), and only guessing: a right password is refused only
// while wrong ones have tripped a rule. Every failed login counts, whether no user has the name or the
// password was wrong, so that the throttle tells the two apart no more than the replies do. Three
// rules, each over its own records of failures:
//   - per client, over all names: 30 failures are free, and one more comes free every two seconds
//     (30 a minute); beyond them, each failure makes the client wait 1 s, then twice as long each
//     time, up to 15 minutes. One client that tries many names, or names that no user has (each of
//     which costs a password check), is slowed down so.
//   - per name and client: 5 failures are free, then waits of 1 s doubling up to 15 minutes. A right
//     password from that client forgets them.
//   - per name, over all clients: 50 failures are free, then waits that double up to one minute. It
//     counts and holds only logins from devices that never logged in as that name (the login's
//     `known_device` is false): many clients together slow down new devices, never the user's own,
//     so no one can lock a user out by guessing at their name.
// The client is the socket's peer, or the address that a trusted proxy vouches for: a forged
// forwarding header buys no fresh record. A record without a failure for an hour is forgotten.
//
// Attempts in flight: a login that may go on holds a ticket until its outcome is known, so that many
// guesses sent at once are not all checked before the first failure counts. An attempt for which the
// tickets in flight, were they all wrong, could take a rule beyond its free failures does not go on
// yet: it waits (blocks its thread) until enough of them are settled, and is then judged on the
// failures known. So right logins sent at once all go in, one after another where they must, and a
// burst of wrong ones is held as if they had come one by one. A login that must wait is answered at
// once and counts for nothing.
//
// Memory is bounded: each table holds at most a fixed number of records, keyed by a hash of the name
// (and client) under a key made at start, so a long name costs no more than a short one and no one
// can choose names that collide. A full table first drops forgotten records, then the one with the
// fewest failures, which keeps the names under attack; a record with tickets in flight stays.
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/expected.hpp"

namespace tally::accounts {

class login_throttle {
public:
    using clock = std::chrono::steady_clock;

    struct rule {
        int free_failures;                // before the first wait
        std::chrono::seconds first_wait;  // after the first failure beyond them, doubled after each further one
        std::chrono::seconds longest_wait;
        // one failure fewer counts each time this passes without a failure; zero: none until forgotten
        std::chrono::seconds one_more_free_every{0};
    };
    struct settings {
        rule per_client{30, std::chrono::seconds(1), std::chrono::minutes(15), std::chrono::seconds(2)};
        rule per_name_and_client{5, std::chrono::seconds(1), std::chrono::minutes(15)};
        rule per_name{50, std::chrono::seconds(1), std::chrono::minutes(1)};
        std::chrono::seconds forget_after{std::chrono::hours(1)};
        std::size_t most_records = 10000;  // in each table
    };

    // A login that may have its password checked. Settle it with succeeded() or failed(); one that is
    // dropped unsettled (its check raised) counts as a failure at the time it began. Movable, not
    // copyable; it must not outlive its throttle.
    class ticket {
    public:
        ticket(ticket&& other) noexcept;
        ticket& operator=(ticket&&) = delete;
        ~ticket();
        void succeeded();
        // As became known at `now`: the wait that the failure brings counts from here.
        void failed(clock::time_point now);

    private:
        friend class login_throttle;
        ticket(login_throttle& owner, std::string client, std::string name_and_client, std::string name,
               clock::time_point began);
        login_throttle* owner_;  // nullptr once settled or moved from
        std::string client_key_, name_and_client_key_;
        std::string name_key_;  // empty: the per-name rule does not count this login
        clock::time_point began_;
    };

    // Requires: sodium_init() has succeeded.
    login_throttle() : login_throttle(settings{}) {}
    explicit login_throttle(settings s);

    // A login for `name` from `client` at `now`, from a device that has (`known_device`) or has not
    // logged in as that name before: a ticket, once the tickets in flight allow it (this may block);
    // or how long it must still wait before its password may be checked, in whole seconds (at least
    // one, for Retry-After), and nothing is counted.
    base::expected<ticket, std::chrono::seconds> attempt(std::string_view name, std::string_view client, bool known_device,
                                                         clock::time_point now);

    std::size_t records() const;  // in the three tables
    std::size_t waiting() const;  // attempts blocked on tickets in flight

private:
    struct record {
        int failures = 0;
        clock::time_point last_failure;
        int in_flight = 0;
    };
    using table = std::unordered_map<std::string, record>;
    enum class outcome { right, wrong };

    std::string name_key(std::string_view name) const;
    std::string pair_key(std::string_view name, std::string_view client) const;
    std::string client_key(std::string_view client) const;
    int known_failures(const record& r, const rule& ru, clock::time_point now) const;
    clock::duration wait_of(const table& t, const std::string& key, const rule& ru, clock::time_point now) const;
    bool may_fly(const table& t, const std::string& key, const rule& ru, clock::time_point now) const;
    record& record_for(table& t, const std::string& key, clock::time_point now);
    void settle(const ticket& t, outcome o, clock::time_point now);
    void settle_in(table& t, const std::string& key, const rule& ru, outcome o, bool forget, clock::time_point now);
    bool forgotten(const record& r, clock::time_point now) const { return now - r.last_failure >= settings_.forget_after; }

    const settings settings_;
    std::string hash_key_;  // for the keyed hash of names and clients, made at construction
    mutable std::mutex mutex_;  // guards the tables and the count of waiters
    std::condition_variable settled_;  // a ticket was settled
    table by_client_;
    table by_name_and_client_;
    table by_name_;
    std::size_t waiting_ = 0;
};

}  // namespace tally::accounts
