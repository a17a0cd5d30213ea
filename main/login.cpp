#include <chrono>
#include <optional>
#include <string>

#include "accounts/password.hpp"
#include "main/handlers.hpp"
#include "main/records.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "shell/refusal.hpp"
#include "shell/session_gate.hpp"
#include "store/ledger_tables.hpp"

namespace tally {
namespace {

// the login reads the whole row of its user by position
static_assert(store::reads_whole_row<decltype(loginOutput::UID), decltype(loginOutput::Name),
                                     decltype(loginOutput::Password), decltype(loginOutput::Role)>("users"));

// Why a login does not match: a store error (no user of that name, a row that cannot be read), which
// is reported, or nothing (a wrong password), which is not.
using login_mismatch = std::optional<store::store_error>;

// The user whose name `input` gives, when the password matches. A lookup statement that cannot be
// prepared is raised (500).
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

// A name that no user has and a wrong password answer alike: 404 with the name as sent and an empty
// password; then the mismatch's store error is raised for its report, or an empty failure, so that
// only the log tells them apart.
[[noreturn]] void refuse_login(shell::context& c, loginInput& input, const login_mismatch& why) {
    input.Password.clear();
    shell::json_reply(c, 404, input);
    if (why) throw shell::raised(*why);
    throw shell::raised();
}

// With sessions: whether the name may be tried from this client now; else answers 429.
bool may_try(shell::context& c, accounts::login_throttle& throttle, const std::string& name, const std::string& client) {
    const std::chrono::seconds wait = throttle.attempt(name, client, accounts::login_throttle::clock::now());
    if (wait.count() <= 0) return true;
    const std::string seconds = std::to_string(wait.count());
    c.writer().header().set("Retry-After", seconds);
    shell::refuse(c, 429, "too-many-tries",
                  "Too many wrong passwords for this name: try again in " + seconds + (wait.count() == 1 ? " second." : " seconds."));
    return false;
}

}  // namespace

void login(shell::context& c, const services& s) {
    // what sets a cookie is kept by no cache
    if (s.sessions) c.writer().header().set("Cache-Control", "no-store");
    loginInput input;
    if (!shell::bind_body(c, input)) {
        input.Password.clear();
        shell::json_reply(c, 400, input);
        return;
    }
    const std::string client = s.sessions ? c.client_address() : std::string();
    if (s.sessions && !may_try(c, s.sessions->throttle, input.Name, client)) return;
    auto user = find_login(s.db, input);
    if (!user) {
        if (s.sessions) s.sessions->throttle.failed(input.Name, client, accounts::login_throttle::clock::now());
        refuse_login(c, input, user.error());
    }
    if (s.sessions) {
        s.sessions->throttle.succeeded(input.Name, client);
        shell::start_session(c, s.sessions->sessions, user->UID);
        // the login may have ended sessions: the one the browser came with, the user's oldest past 16
        s.sessions->streams.sessions_changed();
    }
    shell::json_reply(c, 200, *user);
}

}  // namespace tally
