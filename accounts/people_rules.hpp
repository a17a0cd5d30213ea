#pragma once
// The rules for changing the household's people, wherever the change is made (tally-admin's user
// commands, the page's Manage view): one set of rules and refusals for both. Each refusal has a code
// (for a client to act on) and a sentence (for a person to read).
//
// - A new name, or a new name for someone, must not be taken: not the same name as another user's
//   (the login takes the first user of a name, so a second one could never log in), nor one that looks
//   like another's once letter case and look-alike characters are folded (names.hpp), so that nobody
//   can pass for someone else in the names the page shows.
// - A role is a label: not empty, UTF-8 without control characters.
// - The last admin can be neither removed nor given another role: nobody could manage the household
//   from the page then.
// - A removal keeps the person's completions in the history, and their name for it (former_users);
//   takes them out of every task's people (a rotation goes on with the others); and ends their
//   sessions and drops their completions that wait for approval. It is refused while a task is theirs
//   alone: it is given to someone else first.
//
// The checks that need the database are SQL, composed here so that both run the same text, each
// with its own parameters: a caller names the parameters that hold the user's uid and new role
// ("?1", "?3", ...). Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tally::accounts {

// Refusal codes.
inline constexpr std::string_view name_taken_refusal = "name-taken";
inline constexpr std::string_view name_alike_refusal = "looks-alike";
inline constexpr std::string_view last_admin_refusal = "last-admin";
inline constexpr std::string_view unknown_user_refusal = "unknown-user";
inline constexpr std::string_view sole_person_refusal = "only-person";

struct user_name {
    std::int64_t uid = 0;
    std::string name;
    bool admin = false;  // the names file says so of an admin (people_file.hpp)
};

// A user whose name the new one collides with: the same name, or one that looks like it.
struct name_conflict {
    std::string_view code;  // name_taken_refusal or name_alike_refusal
    user_name other;
};

// The first user of `users` (in their order) whose name `name` takes or looks like, the user `except`
// (being renamed) left out. A user of the very same name counts before any look-alike.
// Requires: `name` is a name that normalized_name took.
std::optional<name_conflict> find_name_conflict(std::string_view name, std::span<const user_name> users,
                                                std::optional<std::int64_t> except = std::nullopt);

// Why `role` is no role ("must not be empty", "must be UTF-8 text without control characters"), or
// nothing.
std::optional<std::string> role_refusal(std::string_view role);

// An SQL expression, true when giving the user of uid `uid` the role `role` (NULL: removing them)
// leaves the household without an admin.
std::string leaves_no_admin_sql(std::string_view uid, std::string_view role);

// An SQL expression: NULL when the user of uid `uid` may be removed, else the refusal's code
// (unknown_user_refusal, last_admin_refusal, sole_person_refusal).
std::string removal_refusal_sql(std::string_view uid);

// The statements of a removal, in order, each taking the uid as ?1: the name kept for the history,
// the person taken out of the tasks' people, their waiting completions dropped, the row deleted. The
// sessions are the session store's to end (or tally-admin's, on a file without the service).
// Requires: the schema of version 4.
std::span<const std::string_view> removal_statements();

// The sentence of a refusal of these rules, for `name` (the person's name as given, may be empty).
std::string people_refusal_message(std::string_view code, std::string_view name = "");

// The role of a person who is no admin (admin_role is in session_user.hpp), as the page gives it;
// tally-admin takes any role that role_refusal lets through.
inline constexpr std::string_view member_role = "member";

}  // namespace tally::accounts
