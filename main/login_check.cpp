/*
 * Finds a user's row and checks the password in find_login, and turns a failed outcome into a
 * reply in refuse_login. The mismatch passes between them as an optional store error: filled when
 * the row could not be read, empty when the password was wrong. refuse_login ends the request's
 * handler, since it leaves by throwing.
 */
#include "main/login_check.hpp"

#include "accounts/password.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

// the login reads the whole row of its user by position
static_assert(store::reads_whole_row<decltype(loginOutput::UID), decltype(loginOutput::Name),
                                     decltype(loginOutput::Password), decltype(loginOutput::Role)>("users"));

base::expected<loginOutput, login_mismatch> find_login(store::db_handle& db, const loginInput& input) {
    auto lookup = db.prepare("SELECT * FROM users WHERE name=?");
    if (!lookup) throw shell::raised(lookup.error());

    loginOutput user;
    auto row = lookup->query_row({input.Name});
    if (auto read = row.read_into(user.UID, user.Name, user.Password, user.Role); !read) {
        accounts::spend_password_check(input.Password);
        return base::unexpected(login_mismatch(std::move(read.error())));
    }
    if (!accounts::password_matches(user.Password, input.Password)) return base::unexpected(login_mismatch());
    return user;
}

void refuse_login(shell::context& c, loginInput& input, const login_mismatch& why) {
    // The reply echoes the input, so the password must be cleared before it is written.
    input.Password.clear();
    shell::json_reply(c, 404, input);
    if (why) throw shell::raised(*why);
    throw shell::raised();
}

}  // namespace tally
