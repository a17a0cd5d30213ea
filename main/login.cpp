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

// A password already checked against a stored value, so that the same check is not made twice.
struct checked_password {
    std::string stored;
    bool matched = false;
};

bool matches(const loginOutput& user, const loginInput& input, const std::optional<checked_password>& checked) {
    if (checked && checked->stored == user.Password) return checked->matched;
    return accounts::password_matches(user.Password, input.Password);
}

// The user whose name `input` gives, when the password matches. The first row for the name comes from
// memory when it was read at the file's version now, else from the file (and is remembered when the
// file did not change meanwhile). A lookup statement that cannot be prepared is raised (500).
base::expected<loginOutput, login_mismatch> find_login(store::db_handle& db, remembered_logins& logins, const loginInput& input,
                                                       const std::optional<checked_password>& checked) {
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
    if (!matches(*user, input, checked)) return base::unexpected(login_mismatch());
    return std::move(*user);
}

// With sessions: a login on the row remembered for its name, read before the file last changed (a
// login of anyone else changes it): when the password matches it and the row is still the user's as
// the session's write finds it, the login needs no read before its write. Gives whether it answered;
// otherwise `checked` holds the password's check, for the login from the file.
bool log_in_as_remembered(shell::context& c, const services& s, const loginInput& input, const std::string& client,
                          std::optional<checked_password>& checked) {
    auto remembered = s.kept.logins.peek(input.Name);
    if (!remembered) return false;
    const std::optional<store::data_version> now = s.db.version();
    // at the version now it is the file's row; with another schema its check could not even be read
    if (!now || remembered->read_at == *now || !store::same_schema(remembered->read_at, *now)) return false;
    const loginOutput& user = remembered->value;
    checked = checked_password{user.Password, accounts::password_matches(user.Password, input.Password)};
    if (!checked->matched) return false;
    if (!shell::start_session_if_unchanged(c, s.sessions->sessions, {user.Name, user.UID, user.Password, user.Role})) return false;
    s.sessions->throttle.succeeded(input.Name, client);
    shell::json_reply(c, 200, user);
    return true;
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
    std::optional<checked_password> checked;
    if (s.sessions && log_in_as_remembered(c, s, input, client, checked)) return;
    auto user = find_login(s.db, s.kept.logins, input, checked);
    if (!user) {
        if (s.sessions) s.sessions->throttle.failed(input.Name, client, accounts::login_throttle::clock::now());
        refuse_login(c, input, user.error());
    }
    if (s.sessions) {
        s.sessions->throttle.succeeded(input.Name, client);
        shell::start_session(c, s.sessions->sessions, user->UID);
    }
    shell::json_reply(c, 200, *user);
}

}  // namespace tally
