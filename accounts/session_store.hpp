#pragma once
// The sessions of logged-in users, in the database's table `sessions` (made by tally-admin's schema
// steps: the service creates no table):
//   id       the token's digest (accounts/session_token.hpp), never the token itself
//   uid      whose session it is
//   created  when it was started, in Unix seconds
//   expires  when it ends, in Unix seconds, unless it is used again before
// A session lives four weeks from its last renewal; one in use is renewed (given four weeks again)
// once a week, so a phone that opens the page now and then stays logged in and one put away is logged
// out. A user keeps at most 16 sessions: starting a 17th ends the oldest. Expired rows are deleted
// when a session starts. tally-admin ends the sessions of a user whose password changes, or who is
// removed, and on demand. The user's name and role are read afresh with every lookup, so a removed
// user's sessions lead nowhere and a changed role counts at once.
//
// Thread-safe, as the store handle is; every write goes through the store's writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/db_handle.hpp"

namespace tally::accounts {

inline constexpr std::int64_t session_lifetime = 28 * 24 * 60 * 60;     // seconds
inline constexpr std::int64_t session_renewal_age = 7 * 24 * 60 * 60;   // seconds since the last renewal
inline constexpr std::int64_t sessions_per_user = 16;

// The sessions' clock: now, in Unix seconds.
std::int64_t unix_seconds_now();

struct session_found {
    std::int64_t uid = 0;
    std::string name;
    std::string role;
    std::optional<std::int64_t> renewed_for;  // seconds: set when this lookup renewed the session
};

class session_store {
public:
    // Requires: `db` outlives the session store.
    explicit session_store(store::db_handle& db) : db_(db) {}

    // Starts a session for `uid` at `now` and gives its token; also ends the session of `replaced`
    // (the token that the login request carried, if any), the expired sessions of every user and
    // uid's oldest beyond the bound, all in one write.
    store::result<std::string> start(std::int64_t uid, std::int64_t now, std::optional<std::string_view> replaced);

    // The live session of `token` at `now`: nothing when the token is malformed, names no session, or
    // names one that has expired or whose user is gone. A session due for renewal is renewed; when the
    // renewal cannot be stored, the session is still found, unrenewed.
    store::result<std::optional<session_found>> find(std::string_view token, std::int64_t now);

    // Ends the session of `token`, if there is one.
    store::result<void> end(std::string_view token);

    // Whether the table is there for the service to use: fails with the store's error ("no such table:
    // sessions") when it is not.
    store::result<void> check_table();

private:
    store::db_handle& db_;
};

}  // namespace tally::accounts
