// The household's people as an admin manages them from the page: the list with roles, a new person
// (with a first password typed, or made here and shown once), a new role, a new password (which ends
// the person's sessions) and a removal (the history keeps their completions under their name). The
// rules and refusals are tally-admin's (accounts/people_rules.hpp); each change is one write, checked
// against the request's session in the same statement.

#include <sodium.h>

#include "accounts/api_tokens.hpp"
#include "accounts/names.hpp"
#include "accounts/new_user.hpp"
#include "accounts/password.hpp"
#include "accounts/people_rules.hpp"
#include "accounts/session_user.hpp"
#include "base/utf8.hpp"
#include "main/handlers.hpp"
#include "main/household_change.hpp"
#include "main/household_records.hpp"
#include "main/published_files.hpp"
#include "main/text_bounds.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "shell/session_gate.hpp"

namespace tally {
namespace {

// A name the page may add is checked against every user's before the write, by ICU's rules, which SQL
// cannot run; the write then refuses if the users changed since (their names, in uid order, as ?3), so
// that two admins adding look-alike names at once cannot both succeed. It is tried again a few times.
constexpr std::string_view users_as_read = "(SELECT coalesce(group_concat(uid || ' ' || name, char(10)), '') FROM "
                                           "(SELECT uid, name FROM users ORDER BY uid))";
constexpr int tries = 3;

const accounts::session_rule& add_rule() {
    static const accounts::session_rule rule(admin_rule("WHEN " + std::string(users_as_read) + " IS NOT ?3 THEN 'changed'"));
    return rule;
}

// ?3 the uid, ?4 the new role
const accounts::session_rule& role_rule() {
    static const accounts::session_rule rule(admin_rule(
        "WHEN NOT EXISTS (SELECT 1 FROM users WHERE uid = ?3) THEN '" + std::string(accounts::unknown_user_refusal) +
        "' WHEN " + accounts::leaves_no_admin_sql("?3", "?4") + " THEN '" + std::string(accounts::last_admin_refusal) + "'"));
    return rule;
}

// ?3 the uid
const accounts::session_rule& password_rule() {
    static const accounts::session_rule rule(admin_rule("WHEN NOT EXISTS (SELECT 1 FROM users WHERE uid = ?3) THEN '" +
                                                        std::string(accounts::unknown_user_refusal) + "'"));
    return rule;
}

// ?3 the uid
const accounts::session_rule& removal_rule() {
    static const accounts::session_rule rule(admin_rule("WHEN (" + accounts::removal_refusal_sql("?3") + ") IS NOT NULL THEN (" +
                                                        accounts::removal_refusal_sql("?3") + ")"));
    return rule;
}

struct users_read {
    std::vector<accounts::user_name> users;
    std::string as_text;  // as users_as_read gives them
};

users_read read_users(store::db_handle& db) {
    auto rows = db.query("SELECT uid, name FROM users ORDER BY uid");
    if (!rows) throw shell::raised(rows.error());
    users_read out;
    while (rows->next()) {
        accounts::user_name u;
        if (auto read = rows->read_into(u.uid, u.name); !read) throw shell::raised(read.error());
        out.as_text += (out.as_text.empty() ? "" : "\n") + std::to_string(u.uid) + " " + u.name;
        out.users.push_back(std::move(u));
    }
    if (const auto& failure = rows->failure()) throw shell::raised(*failure);
    return out;
}

// The name as it is stored, or nothing once the refusal is answered.
std::optional<std::string> person_name(shell::context& c, std::string_view given) {
    auto name = accounts::normalized_name(given);
    if (!name) {
        answer_refusal(c, "bad-name", "A person's name " + name.error().why + ".");
        return std::nullopt;
    }
    if (base::utf8_length(*name) > longest_person_name) {
        answer_refusal(c, "name-too-long");
        return std::nullopt;
    }
    return std::move(*name);
}

bool role_ok(shell::context& c, std::string_view role) {
    if (auto why = accounts::role_refusal(role)) {
        answer_refusal(c, "bad-role", "A role " + *why + ".");
        return false;
    }
    if (base::utf8_length(role) > longest_person_name) {
        answer_refusal(c, "bad-role", "A role may be at most 200 characters long.");
        return false;
    }
    return true;
}

// The password to store: the one typed, or one made here, which the answer then carries once.
struct first_password {
    std::string hash;
    std::string made;  // empty when one was typed
};

std::optional<first_password> password_for(shell::context& c, std::string_view typed) {
    if (typed.size() > longest_password) {
        answer_refusal(c, "password-too-long");
        return std::nullopt;
    }
    first_password out;
    if (typed.empty()) out.made = accounts::generated_password();
    auto hashed = accounts::hashed_password(typed.empty() ? std::string_view(out.made) : typed);
    if (!hashed) throw shell::raised(store::store_error{"cannot hash a password: out of memory"});
    out.hash = std::move(*hashed);
    return out;
}

// The user's name and role, for the answer of a change; nothing when there is no such user.
std::optional<person> person_of(store::db_handle& db, std::int64_t uid) {
    auto rows = db.query("SELECT uid, name, role FROM users WHERE uid = ?", {uid});
    if (!rows) throw shell::raised(rows.error());
    if (!rows->next()) {
        if (const auto& failure = rows->failure()) throw shell::raised(*failure);
        return std::nullopt;
    }
    person p;
    if (auto read = rows->read_into(p.UID, p.Name, p.Role); !read) throw shell::raised(read.error());
    return p;
}

}  // namespace

void getPeople(shell::context& c, const services& s) {
    auto rows = s.db.query("SELECT uid, name, role FROM users ORDER BY uid");
    if (!rows) throw shell::raised(rows.error());
    personArray out;
    while (rows->next()) {
        person p;
        if (auto read = rows->read_into(p.UID, p.Name, p.Role); !read) throw shell::raised(read.error());
        if (!out.People) out.People.emplace();
        out.People->push_back(std::move(p));
    }
    if (const auto& failure = rows->failure()) throw shell::raised(*failure);
    shell::json_reply(c, 200, out);
}

void addPerson(shell::context& c, const services& s) {
    newPerson body;
    if (!shell::bind_body(c, body)) return answer_refusal(c, "bad-body");
    auto name = person_name(c, body.Name);
    if (!name || !role_ok(c, body.Role)) return;
    auto password = password_for(c, body.Password);
    if (!password) return;
    for (int attempt = 1;; ++attempt) {
        const users_read now = read_users(s.db);
        if (auto conflict = accounts::find_name_conflict(*name, now.users)) {
            const std::string other = "“" + conflict->other.name + "”";
            return answer_refusal(c, conflict->code,
                                  conflict->code == accounts::name_taken_refusal
                                      ? other + " is taken: another user has this name."
                                      : "“" + *name + "” looks like " + other + " once letter case and look-alike characters "
                                        "are folded: choose a name that is told apart at a glance.");
        }
        auto done = s.sessions->sessions.write_as(*c.credential(), accounts::unix_seconds_now(), add_rule(), {now.as_text},
                                                  {{std::string(accounts::insert_user_sql), {*name, password->hash, body.Role}}});
        if (done && done->refusal == "changed" && attempt < tries) continue;
        if (!shell::settle_session_write(c, done)) return;
        if (!done) throw shell::raised(done.error());
        if (done->refusal) return answer_refusal(c, *done->refusal);
        publish_people(s.db);
        announce_change(s, {"users"});
        return shell::json_reply(c, 200, newPerson{done->last.last_insert_id, *name, body.Role, password->made});
    }
}

void setRole(shell::context& c, const services& s) {
    roleChange body;
    if (!shell::bind_body(c, body)) return answer_refusal(c, "bad-body");
    if (!role_ok(c, body.Role)) return;
    if (!change_as_session(c, s, role_rule(), {body.UID, body.Role}, {{"UPDATE users SET role = ? WHERE uid = ?", {body.Role, body.UID}}}))
        return;
    // the names file says who the admins are
    publish_people(s.db);
    announce_change(s, {"users"});
    shell::json_reply(c, 200, body);
}

// The person's sessions and API tokens end in the same write, but for the admin's own session (or
// token) when they set their own.
void setPassword(shell::context& c, const services& s) {
    passwordChange body;
    if (!shell::bind_body(c, body)) return answer_refusal(c, "bad-body");
    auto password = password_for(c, body.Password);
    if (!password) return;
    const bool own = c.user() && c.user()->uid == body.UID;
    if (!change_as_session(c, s, password_rule(), {body.UID},
                           {{"UPDATE users SET password = ? WHERE uid = ?", {password->hash, body.UID}},
                            accounts::session_store::end_sessions_of(body.UID, own ? c.credential() : std::nullopt),
                            accounts::end_api_tokens_of(body.UID, own ? c.credential() : std::nullopt)}))
        return;
    announce_change(s, {"users"});
    shell::json_reply(c, 200, passwordChange{body.UID, password->made});
}

void removePerson(shell::context& c, const services& s) {
    personRemoval body;
    if (!shell::bind_body(c, body)) return answer_refusal(c, "bad-body");
    const std::optional<person> removed = person_of(s.db, body.UID);
    std::vector<store::write_step> steps;
    for (std::string_view statement : accounts::removal_statements()) steps.push_back({std::string(statement), {body.UID}});
    steps.push_back(accounts::session_store::end_sessions_of(body.UID));
    steps.push_back(accounts::end_api_tokens_of(body.UID));
    if (!change_as_session(c, s, removal_rule(), {body.UID}, std::move(steps))) return;
    publish_people(s.db);
    announce_change(s, {"users", "approvals"});
    shell::json_reply(c, 200, removed.value_or(person{body.UID, {}, {}}));
}

}  // namespace tally
