#pragma once
// API tokens: how a script (a home-automation hub, a phone's shortcut, a cron job) reaches the JSON
// routes as a user, with that user's role and the same checks as the user's own session. tally-admin
// makes them (`token add`, which shows a token once), lists and revokes them; set-password and
// remove-user end the user's tokens with the sessions. A token is "tally_" and 43 characters of
// base64url (32 random bytes, as a session's token: accounts/session_token.hpp), so that it is told
// apart from a session's cookie at a glance and by secret scanners. The table keeps only its
// BLAKE2b-256 hash (over the prefix and the 32 bytes: never a session's digest), and a token is found
// by that hash:
//   api_tokens (id, hash, uid, name, created, expires)
//     id       the number that `token list` shows and `token revoke` takes; never handed out again
//     hash     the token's digest (hexadecimal), never the token
//     uid      whose token it is
//     name     the label it was made with ("kitchen display")
//     created  Unix seconds
//     expires  Unix seconds, or NULL for a token that does not expire
// A token is never renewed and never opens a session: the page's own routes (logout, the names file)
// do not take one. The user's name and role are read afresh with every lookup.
//
// Every statement on the table is here or in tally-admin's token commands.
// Requires: sodium_init() has succeeded. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credential.hpp"
#include "accounts/session_user.hpp"
#include "store/db_handle.hpp"

namespace tally::accounts {

inline constexpr std::string_view api_token_prefix = "tally_";

// A fresh token, to be shown once.
std::string new_api_token();

// Whether `token` has a token's form: the prefix, then a session token's form. Decodes nothing.
bool api_token_well_formed(std::string_view token);

// The stored form of a token (the hexadecimal of its hash); nothing when `token` is no token.
std::optional<std::string> api_token_digest(std::string_view token);

// tally-admin's insert: binds hash, uid, name, created, expires (NULL: never).
inline constexpr std::string_view insert_api_token_sql =
    "INSERT INTO api_tokens (hash, uid, name, created, expires) VALUES (?, ?, ?, ?, ?)";

// The user of the token whose digest is ?1, live at ?2, as the table `me` of a write's check (uid,
// admin): the same columns as a session's, so that one rule serves both.
std::string api_token_me_sql();

// The user whose live token has the digest `digest` at `now`; nothing when it names no token, or
// one that expired or was revoked, or whose user is gone.
store::result<std::optional<session_user>> find_api_token(store::db_handle& db, const std::string& digest, std::int64_t now);

// The step of a write that revokes every token of `uid` (a new password, a removal), but `kept` when
// it is a token (an admin's script that sets its own user's password keeps working).
store::write_step end_api_tokens_of(std::int64_t uid, const std::optional<credential>& kept = std::nullopt);

// How many tokens are live at `now`, for /metrics.
store::result<std::int64_t> count_live_api_tokens(store::db_handle& db, std::int64_t now);

}  // namespace tally::accounts
