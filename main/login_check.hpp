#pragma once
// What both logins do (without sessions, and with them) once the body has bound: find the user by
// name and check the password, and answer a login that does not match.

#include "base/expected.hpp"
#include "main/records.hpp"
#include "shell/context.hpp"
#include "store/db_handle.hpp"

namespace tally {

// Why a login does not match: a store error (no user of that name, a row that cannot be read), which
// is reported, or nothing (a wrong password), which is not.
using login_mismatch = std::optional<store::store_error>;

// The user whose name `input` gives, when the password matches. A lookup statement that cannot be
// prepared is raised (500).
base::expected<loginOutput, login_mismatch> find_login(store::db_handle& db, const loginInput& input);

// Answers a login that does not match: 404 with the name as sent and an empty password, then raises
// the mismatch's store error for its report, or an empty failure. Both answer alike on the wire.
[[noreturn]] void refuse_login(shell::context& c, loginInput& input, const login_mismatch& why);

}  // namespace tally
