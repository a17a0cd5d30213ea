#pragma once
// Checking a given password against the stored one. A stored value in the argon2id hash form is
// verified as a hash; any other stored value is compared byte for byte, in time that does not depend
// on where the two first differ, so old databases with passwords as typed keep working.

#include <string_view>

namespace tally {

inline constexpr std::string_view argon2id_prefix = "$argon2id$";

bool password_matches(std::string_view stored, std::string_view given);

// Does the work of checking `given` against a hash that no password matches. A login for a name that
// no user has spends it, so that the time of the answer does not tell a missing name from a wrong
// password when the stored passwords are hashes.
void spend_password_check(std::string_view given);

}  // namespace tally
