#include "main/handlers.hpp"
#include "main/login_check.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"

namespace tally {

// A name that no user has and a wrong password answer alike, with the name as sent and an empty
// password; only the log tells them apart (a report for the first, none for the second).
void login(shell::context& c, store::db_handle& db) {
    loginInput input;
    if (!shell::bind_body(c, input)) {
        input.Password.clear();
        shell::json_reply(c, 400, input);
        return;
    }
    auto user = find_login(db, input);
    if (!user) refuse_login(c, input, user.error());
    shell::json_reply(c, 200, *user);
}

}  // namespace tally
