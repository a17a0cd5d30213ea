#include "accounts/password.hpp"
#include "main/handlers.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

// the login reads the whole row of its user by position
static_assert(store::reads_whole_row<decltype(loginOutput::UID), decltype(loginOutput::Name),
                                     decltype(loginOutput::Password), decltype(loginOutput::Role)>("users"));

// A name that no user has and a wrong password answer alike, with the name as sent and an empty
// password; only the log tells them apart (a report for the first, none for the second).
void login(shell::context& c, store::db_handle& db) {
    loginInput input;
    if (!shell::bind_body(c, input)) {
        input.Password.clear();
        shell::json_reply(c, 400, input);
        return;
    }

    auto lookup = db.prepare("SELECT * FROM users WHERE name=?");
    if (!lookup) throw shell::raised(lookup.error());

    loginOutput user;
    auto row = lookup->query_row({input.Name});
    if (auto read = row.read_into(user.UID, user.Name, user.Password, user.Role); !read) {
        accounts::spend_password_check(input.Password);
        input.Password.clear();
        shell::json_reply(c, 404, input);
        throw shell::raised(read.error());
    }

    if (!accounts::password_matches(user.Password, input.Password)) {
        input.Password.clear();
        shell::json_reply(c, 404, input);
        throw shell::raised();
    }
    shell::json_reply(c, 200, user);
}

}  // namespace tally
