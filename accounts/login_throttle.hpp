#pragma once
// Slows down guessing at passwords (sessions on). Every failed login counts against the name it was
// for, whether no user has that name or the password was wrong, so that the throttle tells the two
// apart no more than the replies do. Two records are kept for a name:
//   - per client (the address the log line shows, which the shipped proxy sets): a few failures are
//     free, then each further one makes that client wait, 1 s, then twice as long each time, up to
//     15 minutes;
//   - per name, over all clients together: many more are free (a forged client address buys a fresh
//     client record, never a fresh name record), then waits that grow up to one minute only.
// A login that must wait is refused without its password being checked. So one client that keeps
// guessing slows itself down ever more, but locks the user out (from everywhere) only once it has
// failed more than the name's free failures, and then for one minute after each failure at most;
// refused logins count for nothing. Every login that may go on counts as a failure from the start,
// until it succeeds: so many guesses sent at once are counted before any of them is checked, not
// after all of them were. A success forgets its client's record, and takes itself back from the name's
// (a password known to one client says nothing of the others). A record without a failure for an hour
// is forgotten.
//
// Memory is bounded: each table holds at most a fixed number of records, keyed by a hash of the name
// (and client) under a key made at start, so a long name costs no more than a short one and no one
// can choose names that collide. A full table first drops forgotten records, then the one with the
// fewest failures, which keeps the names under attack. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tally::accounts {

class login_throttle {
public:
    using clock = std::chrono::steady_clock;

    struct rule {
        int free_failures;                // in a row, before the first wait
        std::chrono::seconds first_wait;  // after the first failure beyond them, doubled after each further one
        std::chrono::seconds longest_wait;
    };
    struct settings {
        rule per_client{5, std::chrono::seconds(1), std::chrono::minutes(15)};
        rule per_name{50, std::chrono::seconds(1), std::chrono::minutes(1)};
        std::chrono::seconds forget_after{std::chrono::hours(1)};
        std::size_t most_records = 10000;  // in each table
    };

    // Requires: sodium_init() has succeeded.
    login_throttle() : login_throttle(settings{}) {}
    explicit login_throttle(settings s);

    // A login for `name` from `client` at `now`: how long it must still wait before its password may
    // be checked, in whole seconds (at least one, for Retry-After), and nothing is counted; or zero, and
    // it is counted as a failure until succeeded() says otherwise.
    std::chrono::seconds attempt(std::string_view name, std::string_view client, clock::time_point now);
    // The attempt for `name` from `client` had the right password.
    void succeeded(std::string_view name, std::string_view client);
    // It had not, as became known at `now`: the wait that its failure brings counts from here (a
    // check of a hash takes a while).
    void failed(std::string_view name, std::string_view client, clock::time_point now);

    std::size_t records() const;  // in both tables

private:
    struct record {
        int failures = 0;
        clock::time_point last_failure;
    };
    using table = std::unordered_map<std::string, record>;

    std::string name_key(std::string_view name) const;
    std::string client_key(std::string_view name, std::string_view client) const;
    clock::duration wait_of(const table& t, const std::string& key, const rule& r, clock::time_point now) const;
    void count_failure(table& t, std::string key, clock::time_point now);
    bool forgotten(const record& r, clock::time_point now) const { return now - r.last_failure >= settings_.forget_after; }

    const settings settings_;
    std::string hash_key_;  // for the keyed hash of names, made at construction
    mutable std::mutex mutex_;  // guards both tables
    table by_client_;
    table by_name_;
};

}  // namespace tally::accounts
