#pragma once
// Checking a given password against the stored one. A stored value in the argon2id hash form is
// verified as a hash; any other stored value is compared byte for byte, in time that does not depend
// on where the two first differ, so old databases with passwords as typed keep working.
//
// Each argon2id check takes the memory its hash names (64 MiB for the hashes that tally-admin
// stores), so the checks that run at once share a budget of 256 MiB: the others wait their turn, and
// memory stays bounded however many clients log in. Byte-for-byte comparisons take none of it.
// Thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tally::accounts {

inline constexpr std::string_view argon2id_prefix = "$argon2id$";
inline constexpr std::size_t password_check_budget = std::size_t{256} << 20;

bool password_matches(std::string_view stored, std::string_view given);

// Does the work of checking `given` against a hash that no password matches, with the cost of the
// hashes that tally-admin stores, waiting for its turn in the same budget. A login for a name that
// no user has spends it, so that the time of the answer does not tell a missing name from a wrong
// password when the stored passwords are hashes.
void spend_password_check(std::string_view given);

// The memory in bytes that checking against `hash` takes: its m= parameter, which counts KiB
// ("$argon2id$v=19$m=65536,t=2,p=1$..." takes 64 MiB). Nothing when the text is no argon2id hash or
// its parameters do not read.
std::optional<std::size_t> argon2id_check_memory(std::string_view hash);

// An argon2id hash of `password` in libsodium's string form ("$argon2id$v=19$..."), with the
// interactive limits (64 MiB), as tally-admin and the page's Manage view store a new password; taken
// in the same memory budget as the checks. Nothing when libsodium cannot (out of memory).
// Requires: sodium_init() has run.
std::optional<std::string> hashed_password(std::string_view password);

// A first password for someone, to be shown once: 16 letters and digits in four groups
// ("k7qm-2xfp-9hta-wr3c"), from 32 letters and digits without look-alikes (no 0 and o, no 1 and l): 80
// bits from libsodium's random source. Requires: sodium_init() has run.
std::string generated_password();

}  // namespace tally::accounts
