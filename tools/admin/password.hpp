#pragma once
// Passwords for tally-admin: read from standard input, and hashed for storage.

#include <optional>
#include <string>

namespace tally::admin {

// One line of standard input, without its line end. When standard input is a terminal the user is
// asked on standard error and the typing is not echoed. Nothing at end of input.
std::optional<std::string> read_password_line();

// An argon2id hash in libsodium's string form ("$argon2id$v=19$..."), with the interactive limits.
// Nothing when hashing fails (out of memory).
std::optional<std::string> hash_password(const std::string& password);

}  // namespace tally::admin
