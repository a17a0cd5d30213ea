/*
 * Decides which changes to people are refused, and supplies the SQL that removes a user. Name and
 * role checks run here on values the caller passes, while the admin and removal rules are returned
 * as SQL text for the caller to run against the tables. Refusals travel as codes, which
 * people_refusal_message turns into sentences.
 */
#include "accounts/people_rules.hpp"

#include "accounts/names.hpp"
#include "accounts/session_user.hpp"
#include "base/utf8.hpp"

namespace tally::accounts {
namespace {

const std::string admin = "'" + std::string(admin_role) + "'";

// Order matters: the first statement copies the name from the users row, which the last one
// deletes. Each takes the same uid as ?1.
constexpr std::string_view statements[] = {
    "INSERT OR REPLACE INTO former_users (uid, name) SELECT uid, name FROM users WHERE uid = ?1",
    "DELETE FROM task_people WHERE uid = ?1",
    "DELETE FROM approvals WHERE uid = ?1",
    "DELETE FROM users WHERE uid = ?1",
};

}  // namespace

std::optional<name_conflict> find_name_conflict(std::string_view name, std::span<const user_name> users,
                                                std::optional<std::int64_t> except) {
    const look_alike_keys keys = look_alike_keys_of(name);
    // A look-alike is only remembered, since an exact match further on takes precedence: for "bob"
    // among "Bob" and "bob", the answer is taken, not alike.
    std::optional<name_conflict> alike;
    for (const user_name& other : users) {
        // An empty `except` equals no uid, so nobody is skipped then.
        if (other.uid == except) continue;
        if (other.name == name) return name_conflict{name_taken_refusal, other};
        if (!alike && looks_alike(look_alike_keys_of(other.name), keys)) alike = name_conflict{name_alike_refusal, other};
    }
    return alike;
}

std::optional<std::string> role_refusal(std::string_view role) {
    if (role.empty()) return "must not be empty";
    for (std::size_t at = 0; at < role.size();) {
        const std::size_t n = base::non_control_sequence_length(role, at);
        // Zero marks a refused sequence; it must return, as `at` would otherwise stand still.
        if (n == 0) return "must be UTF-8 text without control characters";
        at += n;
    }
    return std::nullopt;
}

// Both arguments are pasted in as SQL expressions, such as a parameter or NULL, never as raw
// values. IS NOT is needed for a NULL role: <> would give NULL, and the removal of the last admin
// would pass.
std::string leaves_no_admin_sql(std::string_view uid, std::string_view role) {
    const std::string u(uid), r(role);
    return "((SELECT role FROM users WHERE uid = " + u + ") = " + admin + " AND " + r + " IS NOT " + admin +
           " AND (SELECT count(*) FROM users WHERE role = " + admin + ") = 1)";
}

// The tests run in order and the first that holds names the refusal; with none, the CASE yields
// NULL. If task 7 has only user 3, removing 3 is refused, but not if user 4 is on it too or the
// task is retired.
std::string removal_refusal_sql(std::string_view uid) {
    const std::string u(uid);
    // a task whose people are this user alone: nobody's once they are gone
    return "CASE WHEN NOT EXISTS (SELECT 1 FROM users WHERE uid = " + u + ") THEN '" + std::string(unknown_user_refusal) +
           "' WHEN " + leaves_no_admin_sql(u, "NULL") + " THEN '" + std::string(last_admin_refusal) +
           "' WHEN EXISTS (SELECT 1 FROM task_people AS p WHERE p.uid = " + u +
           " AND NOT EXISTS (SELECT 1 FROM task_people AS q WHERE q.tid = p.tid AND q.uid <> p.uid)"
           " AND p.tid NOT IN (SELECT tid FROM task_settings WHERE retired IS NOT NULL)) THEN '" +
           std::string(sole_person_refusal) + "' END";
}

std::span<const std::string_view> removal_statements() { return statements; }

std::string people_refusal_message(std::string_view code, std::string_view name) {
    const std::string who = name.empty() ? std::string("This name") : "“" + std::string(name) + "”";
    if (code == name_taken_refusal) return who + " is taken: another user has it already.";
    if (code == name_alike_refusal)
        return who + " looks like another user's name once letter case and look-alike characters are folded: choose a "
                     "name that is told apart at a glance.";
    if (code == last_admin_refusal) return "This is the last admin: make someone else an admin first.";
    if (code == unknown_user_refusal) return "No user has this uid.";
    if (code == sole_person_refusal) return "A task belongs to this user alone: give it to someone else first.";
    return "The change was refused.";
}

}  // namespace tally::accounts
