#pragma once
// The devices that have logged in (sessions on), in the database's table `devices` (made by
// tally-admin's schema steps: the service creates no table). A device is a browser that keeps the
// device cookie, a token of the session token's form (accounts/session_token) that a successful login
// leaves for 400 days, HttpOnly; the table keeps only its digest:
//   id          the token's digest, never the token
//   uid         a user it logged in as: one row for each
//   last_login  when it last did, in Unix seconds
// The login throttle holds a login by its name's failures over all clients only when it comes from a
// device that never logged in as that name (accounts/login_throttle), so that guesses from anywhere
// cannot lock a user out of their own devices. A device is forgotten for a user 400 days after its
// last login as them; a user keeps the 32 devices of their latest logins.
//
// Every statement of the service on this table is here. Thread-safe, as the store handle is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db_handle.hpp"

namespace tally::accounts {

inline constexpr std::int64_t device_lifetime = 400 * 24 * 60 * 60;  // seconds: as long as browsers keep a cookie
inline constexpr std::int64_t devices_per_user = 32;

// What a device token says of a login for a name.
enum class device_standing {
    unknown,        // no token, a malformed one, or one that names no device
    known,          // a device that logged in, as other users only
    known_for_name  // a device that logged in as a user of that name
};

// What a successful login leaves: the token the device keeps, and the steps that record it, which
// join the session's own write (session_store::start).
struct device_login {
    std::string token;
    std::vector<store::write_step> steps;
};

class device_store {
public:
    // Requires: `db` outlives the device store.
    explicit device_store(store::db_handle& db) : db_(db) {}

    // Where the device of `token` (the device cookie as sent, or nothing) stands for a login as `name`.
    store::result<device_standing> standing_of(const std::optional<std::string_view>& token, std::string_view name);

    // The device's login as `uid` at `now`: a device that presented a known token keeps it, any other
    // gets a fresh one (so that no one can hand a browser a token of their choosing); the steps record
    // it for uid, drop devices unused for 400 days, and uid's beyond the 32 of its latest logins.
    static device_login remember(const std::optional<std::string_view>& token, device_standing standing, std::int64_t uid,
                                 std::int64_t now);

private:
    store::db_handle& db_;
};

}  // namespace tally::accounts
