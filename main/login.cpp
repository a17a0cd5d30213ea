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

// A password already checked against a stored value, so that the same check is not made twice.
struct checked_password {
    std::string stored;
    bool matched = false;
};

checked_password check_password(const std::string& stored, const loginInput& input, timing t) {
    if (t == timing::even && !stored.starts_with(accounts::argon2id_prefix)) accounts::spend_password_check(input.Password);
    return {stored, accounts::password_matches(stored, input.Password)};
}

bool matches(const loginOutput& user, const loginInput& input, timing t, const std::optional<checked_password>& checked) {
    if (checked && checked->stored == user.Password) return checked->matched;
    return check_password(user.Password, input, t).matched;
}

// The user whose name `input` gives, when the password matches. The first row for the name comes from
// memory when it was read at the file's version now, else from the file (and is remembered when the
// file did not change meanwhile). A lookup statement that cannot be prepared is raised (500).
base::expected<loginOutput, login_mismatch> find_login(store::db_handle& db, remembered_logins& logins, const loginInput& input,
                                                       timing t, const std::optional<checked_password>& checked) {
    const std::optional<store::data_version> before = db.version();
    std::optional<loginOutput> user;
    if (before) user = logins.recall(input.Name, *before);
    if (!user) {
        auto lookup = db.prepare("SELECT * FROM users WHERE name=?");
        if (!lookup) throw shell::raised(lookup.error());
        user.emplace();
        auto row = lookup->query_row({input.Name});
        if (auto read = row.read_into(user->UID, user->Name, user->Password, user->Role); !read) {
            logins.forget(input.Name);
            accounts::spend_password_check(input.Password);
            return base::unexpected(login_mismatch(std::move(read.error())));
        }
        if (before && db.version() == before) logins.remember(input.Name, *user, *before);
    }
    if (!matches(*user, input, t, checked)) return base::unexpected(login_mismatch());
    return std::move(*user);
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

// With sessions: a login on the row remembered for its name, read before the file last changed (a
// login of anyone else changes it): when the password matches it and the row is still the user's as
// the session's write finds it, the login needs no read before its write. Gives the user whose session
// it started; otherwise `checked` holds the password's check, for the login from the file.
std::optional<loginOutput> log_in_as_remembered(shell::context& c, const services& s, const loginInput& input,
                          const std::optional<std::string_view>& device, accounts::device_standing standing,
                          std::optional<checked_password>& checked) {
    auto remembered = s.kept.logins.peek(input.Name);
    if (!remembered) return std::nullopt;
    const std::optional<store::data_version> now = s.db.version();
    // at the version now it is the file's row; with another schema its check could not even be read
    if (!now || remembered->read_at == *now || !store::same_schema(remembered->read_at, *now)) return std::nullopt;
    const loginOutput& user = remembered->value;
    checked = check_password(user.Password, input, timing::even);
    if (!checked->matched) return std::nullopt;
    if (!shell::start_session_if_unchanged(c, s.sessions->sessions, {user.Name, user.UID, user.Password, user.Role},
                                           accounts::device_store::remember(device, standing, user.UID, accounts::unix_seconds_now())))
        return std::nullopt;
    // the login may have ended sessions: the one the browser came with, the user's oldest past 16
    s.sessions->streams.sessions_changed();
    return user;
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
    std::optional<checked_password> checked;
    // the ticket is settled before the reply goes out: a client slow to read it holds up no other login
    if (const auto user = log_in_as_remembered(c, s, input, device, *standing, checked)) {
        ticket->succeeded();
        shell::json_reply(c, 200, *user);
        return;
    }
    auto user = find_login(s.db, s.kept.logins, input, timing::even, checked);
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
    auto user = find_login(s.db, s.kept.logins, input, timing::as_stored, std::nullopt);
    if (!user) refuse_login(c, input, user.error());
    shell::json_reply(c, 200, *user);
}

}  // namespace tally
