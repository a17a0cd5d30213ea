#pragma once
// Passwords for tally-admin: read from standard input, and hashed for storage.

#include <string>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

// A new password: on a terminal asked for twice on standard error without echo, and refused when the
// two differ; otherwise one line of standard input without its line end. Refused when empty or at
// the end of input.
base::expected<std::string, admin_error> read_new_password();

// An argon2id hash in libsodium's string form ("$argon2id$v=19$..."), with the interactive limits,
// which the service's login verifies: accounts::hashed_password, as the page's Manage view stores one.
base::expected<std::string, admin_error> hash_password(const std::string& password);

}  // namespace tally::admin
