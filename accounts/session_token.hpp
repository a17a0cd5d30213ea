#pragma once
// A session's token: 32 random bytes from libsodium (256 bits), sent as the cookie's value in
// base64url without padding (43 characters). The database keeps only the token's BLAKE2b-256 hash,
// so a copy of the file (a backup, a stolen disk) holds no cookie that a browser could present, and
// there is no key to keep. A session is found by that hash: the lookup's timing can tell at most
// about hashes, which lead to no token.
// Requires: sodium_init() has succeeded. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace tally::accounts {

inline constexpr std::size_t session_token_bytes = 32;
inline constexpr std::size_t session_token_length = 43;  // in base64url

// A fresh token, as the cookie's value.
std::string new_session_token();

// Whether `token` has a token's form: 43 characters of the base64url alphabet, the last one carrying
// no bits beyond the 32 bytes. Cheap: it decodes and hashes nothing.
bool session_token_well_formed(std::string_view token);

// The stored form of a token: the hexadecimal of its hash (64 characters). Nothing when `token` is no
// token: not 43 characters of the base64url alphabet, or not the canonical form of 32 bytes (its
// last character carries bits beyond them). Such a cookie needs no lookup: it names no session.
std::optional<std::string> session_token_digest(std::string_view token);

// The same for a token of another kind (an API token's random part), whose hash is taken over
// `label` and then the 32 bytes, so that the same bytes never give the digest of a session's token:
// a session's cookie value never names an API token, nor the other way round, whatever a lookup or a
// cache keyed by digests holds. An empty label gives session_token_digest.
std::optional<std::string> labelled_token_digest(std::string_view token, std::string_view label);

}  // namespace tally::accounts
