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
#include "store/single_row.hpp"

namespace tally {
namespace {

// the login reads the whole row of its user by position
static_assert(store::reads_whole_row<decltype(loginOutput::UID), decltype(loginOutput::Name),
                                     decltype(loginOutput::Password), decltype(loginOutput::Role)>("users"));

// Why a login does not match: a store error (no user of that name, a row that cannot be read), which
// is reported, or nothing (a wrong password, and with sessions a name that no user has), which is not.
using login_mismatch = std::optional<store::store_error>;

// How evenly a login spends its time: the open service compares a password stored as typed at once;
// with sessions every check costs a hash's, so that a wrong password for such a user takes as long as
// a name that no user has, and the time tells no name apart.
enum class timing { as_stored, even };

// The user whose name `input` gives, when the password matches. A lookup statement that cannot be
// prepared is raised (500).
base::expected<loginOutput, login_mismatch> find_login(store::db_handle& db, const loginInput& input, timing t) {
    auto lookup = db.prepare("SELECT * FROM users WHERE name=?");
    if (!lookup) throw shell::raised(lookup.error());

    loginOutput user;
    auto row = lookup->query_row({input.Name});
    if (auto read = row.read_into(user.UID, user.Name, user.Password, user.Role); !read) {
        accounts::spend_password_check(input.Password);
        return base::unexpected(login_mismatch(std::move(read.error())));
    }
    if (t == timing::even && !user.Password.starts_with(accounts::argon2id_prefix)) accounts::spend_password_check(input.Password);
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

// With sessions a name that no user has is a wrong guess like any other: no report, which a client
// could make as often as it likes (a row that cannot be read still has one).
login_mismatch worth_reporting(login_mismatch why) {
    if (why && why->text == store::no_rows_text) return std::nullopt;
    return why;
}

// Answers a login that must still wait: 429 with Retry-After.
void refuse_for_now(shell::context& c, std::chrono::seconds wait) {
    const std::string seconds = std::to_string(wait.count());
    c.writer().header().set("Retry-After", seconds);
    shell::refuse(c, 429, "too-many-tries",
                  "Too many wrong passwords: try again in " + seconds + (wait.count() == 1 ? " second." : " seconds."));
}

// With sessions: throttled by the client that the socket (or a trusted proxy) names and by the device
// the browser's cookie names; a 200 starts a session and has the device remembered.
void login_as_session(shell::context& c, const services& s, loginInput& input) {
    session_services& sessions = *s.sessions;
    const std::optional<std::string_view> device = shell::presented_device(c.request());
    auto standing = sessions.devices.standing_of(device, input.Name);
    if (!standing) throw shell::raised(standing.error());

    auto ticket = sessions.throttle.attempt(input.Name, c.trusted_client_address(),
                                            *standing == accounts::device_standing::known_for_name,
                                            accounts::login_throttle::clock::now());
    if (!ticket) {
        refuse_for_now(c, ticket.error());
        return;
    }
    auto user = find_login(s.db, input, timing::even);
    if (!user) {
        ticket->failed(accounts::login_throttle::clock::now());
        refuse_login(c, input, worth_reporting(std::move(user.error())));
    }
    ticket->succeeded();
    shell::start_session(c, sessions.sessions, user->UID,
                         accounts::device_store::remember(device, *standing, user->UID, accounts::unix_seconds_now()));
    // the login may have ended sessions: the one the browser came with, the user's oldest past 16
    sessions.streams.sessions_changed();
    shell::json_reply(c, 200, *user);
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
    if (s.sessions) {
        login_as_session(c, s, input);
        return;
    }
    auto user = find_login(s.db, input, timing::as_stored);
    if (!user) refuse_login(c, input, user.error());
    shell::json_reply(c, 200, *user);
}

}  // namespace tally
