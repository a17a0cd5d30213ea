// The commands on users: list-users, add-user, set-password, rename-user, remove-user, end-sessions,
// publish-names. Every change to the users is followed by publishing their names (scripts/people.json);
// when that fails the change stands and the failure says so. A new password and a removal end the
// user's sessions and API tokens in the same transaction, so that no browser or script stays logged in
// with the old password or as a user who is gone.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "accounts/names.hpp"
#include "accounts/new_user.hpp"
#include "accounts/password.hpp"
#include "accounts/people_rules.hpp"
#include "accounts/session_user.hpp"
#include "tools/admin/check.hpp"
#include "tools/admin/chosen_user.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/ledger.hpp"
#include "tools/admin/password.hpp"
#include "tools/admin/people.hpp"
#include "tools/admin/schedule.hpp"
#include "tools/admin/schema.hpp"
#include "tools/admin/text_rules.hpp"
#include "tools/admin/tokens.hpp"

namespace tally::admin {
namespace {

// The uids of the users named `name`.
base::expected<std::vector<std::int64_t>, admin_error> uids_named(ledger& db, std::string_view name) {
    // Can hold more than one uid, because the users table sets no UNIQUE on name. The order by uid
    // puts the lowest first, which is the one that refuse_taken_name reports.
    std::vector<std::int64_t> uids;
    auto read = db.each_row("SELECT uid FROM users WHERE name = ? ORDER BY uid", {name},
                            [&](const row_view& row) { uids.push_back(row.integer(0)); });
    if (!read) return base::unexpected(read.error());
    return uids;
}

// A name that a user has already, or one that looks like it once letter case and confusable characters
// are folded ("Alice", "аlice" with a Cyrillic а), is refused (accounts/people_rules.hpp). `except` is
// the user being renamed, whose own name does not count; `hint` follows the refusal, when one fits the
// command.
done refuse_taken_name(ledger& db, std::string_view name, std::optional<std::int64_t> except = std::nullopt,
                       std::string_view hint = "") {
    std::vector<accounts::user_name> users;
    auto read = db.each_row("SELECT uid, name FROM users ORDER BY uid", {},
                            [&](const row_view& row) { users.push_back({row.integer(0), row.text(1)}); });
    if (!read) return read;
    const auto conflict = accounts::find_name_conflict(name, users, except);
    if (!conflict) return {};
    if (conflict->code == accounts::name_taken_refusal)
        return failure("a user named " + quoted_value(name) + " exists already (uid " + std::to_string(conflict->other.uid) +
                       ")" + std::string(hint));
    return failure(quoted_value(name) + " looks like the name of user " + std::to_string(conflict->other.uid) + ", " +
                   quoted_value(conflict->other.name) + " (the same once letter case and look-alike characters are "
                   "folded): choose a name that is told apart at a glance");
}

// A role: a label (accounts::role_refusal).
done check_role(std::string_view role) {
    if (auto why = accounts::role_refusal(role)) {
        if (role.empty()) return value_error("ROLE " + *why);
        return value_error("ROLE " + *why + ": " + quoted_value(role));
    }
    return {};
}

// New users get uids that no user has had (accounts/new_user.hpp), and a removed user's name stays
// with their history, which needs the tables of version 4.
done require_retired_uids(ledger& db) {
    auto form = form_of(db);
    if (!form) return base::unexpected(form.error());
    if (form->recorded >= 4) return {};
    return failure(quoted_path(db.path()) + " is at version " + std::to_string(form->version) +
                   ", which may hand a removed user's uid, with their history, to a new user: tally-admin upgrade "
                   "moves it to version " + std::to_string(latest_version()) + " first");
}

done require_former_names(ledger& db) {
    auto form = form_of(db);
    if (!form) return base::unexpected(form.error());
    if (form->recorded >= 4) return {};
    return failure(quoted_path(db.path()) + " is at version " + std::to_string(form->version) +
                   ", which keeps no name of a removed user for their history: tally-admin upgrade moves it to version " +
                   std::to_string(latest_version()) + " first");
}

// Starts with a semicolon because it is joined straight onto the closing bracket of the refusal.
constexpr std::string_view new_password_hint = "; tally-admin set-password changes a password";

// Ends the sessions of `uid`, or of every user; gives how many ended. A file from before the sessions
// table (version 1) has none to end.
base::expected<std::int64_t, admin_error> end_sessions(ledger& db, std::optional<std::int64_t> uid) {
    // A DELETE on a missing table is an SQL error and would make set-password and remove-user fail
    // on a file that has no such table, so its absence counts as 0 sessions ended.
    auto has_table = db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'sessions'");
    if (!has_table) return base::unexpected(has_table.error());
    if (*has_table == 0) return 0;
    // An empty uid falls through to the DELETE without a condition, so a caller must leave it
    // empty just when every user is meant.
    if (uid) return db.run("DELETE FROM sessions WHERE uid = ?", {*uid});
    return db.run("DELETE FROM sessions");
}

std::string sessions_text(std::int64_t n) { return n == 1 ? "1 session" : std::to_string(n) + " sessions"; }

}  // namespace

// The one user that `--uid UID` or a name picks; a name that several users share picks none.
base::expected<chosen_user, admin_error> choose_user(ledger& db, const invocation& call, std::string_view name) {
    // A given --uid decides alone and the name is not looked at, so callers pass an empty one with
    // it.
    if (call.uid) {
        // uid is the primary key, so at most one row sets this; empty means there is no such user.
        std::optional<chosen_user> found;
        auto read = db.each_row("SELECT uid, name FROM users WHERE uid = ?", {*call.uid},
                                [&](const row_view& row) { found = chosen_user{row.integer(0), row.text(1)}; });
        if (!read) return base::unexpected(read.error());
        if (!found) return failure("no user has uid " + std::to_string(*call.uid) + " (tally-admin list-users shows them)");
        return *found;
    }
    auto uids = uids_named(db, name);
    if (!uids) return base::unexpected(uids.error());
    if (uids->empty()) return failure("no user is named " + quoted_value(name) + " (tally-admin list-users shows them)");
    // Acting on the first match could change the wrong person, so the failure lists the
    // candidates, as in "(uids 3, 7)", for the caller to repeat the command with one of them.
    if (uids->size() > 1) {
        std::string list;
        for (std::int64_t uid : *uids) list += (list.empty() ? "" : ", ") + std::to_string(uid);
        return failure(std::to_string(uids->size()) + " users are named " + quoted_value(name) + " (uids " + list +
                       "): choose one with --uid UID");
    }
    // The query matched this name for equality, so the text that was given can stand for the
    // stored one.
    return chosen_user{uids->front(), std::string(name)};
}

namespace {

// Why the rules refuse a change to `user` (accounts/people_rules.hpp), as a failure, or nothing.
done refused_change(std::string_view code, const chosen_user& user, std::string_view doing) {
    const std::string who = "user " + std::to_string(user.uid) + " (" + quoted_value(user.name) + ")";
    if (code == accounts::last_admin_refusal)
        return failure("cannot " + std::string(doing) + " " + who + ": the last admin (make someone else an admin first: "
                       "tally-admin set-role NAME admin)");
    if (code == accounts::sole_person_refusal)
        return failure("cannot " + std::string(doing) + " " + who + ": a task belongs to them alone (give it to someone "
                       "else first, on the page's Manage view)");
    if (code == accounts::unknown_user_refusal) return failure(who + " was removed meanwhile");
    return failure("cannot " + std::string(doing) + " " + who + ": " + std::string(code));
}

}  // namespace

// Like the listing of tasks, it prints after the shape check, so that columns read from a table of
// another shape are not shown under the wrong headings.
done list_users_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    std::string out = "uid\tname\trole\tpassword\n";
    int columns = columns_read("users");
    // by position, as the service reads users: uid, name, password, role
    auto read = db->each_row("SELECT * FROM users ORDER BY 1", {}, [&](const row_view& row) {
        columns = row.columns();
        // The password column is tested for its prefix and nothing more; the listing tells how it
        // is stored and does not show it.
        const bool hashed = row.text(2).starts_with(accounts::argon2id_prefix);
        out += std::to_string(row.integer(0)) + "\t" + shown(row.text(1)) + "\t" + shown(row.text(3)) + "\t" +
               (hashed ? "hashed" : "plain text") + "\n";
    });
    if (!read) return read;
    // The number of columns is known from the rows, so this check has to follow the read.
    if (auto wrong = shape_problem(call.db, "users", columns)) return failure(*wrong);
    std::cout << out;
    return {};
}

done add_user_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 2, "NAME and ROLE"); !ok) return ok;
    auto given = person_name(call.argument(0), "NAME");
    if (!given) return base::unexpected(given.error());
    const std::string& name = *given;
    const std::string& role = call.argument(1);
    if (auto ok = check_role(role); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    if (auto ok = require_retired_uids(*db); !ok) return ok;
    // a name that is taken is refused before a password is asked for, and again under the lock
    if (auto free = refuse_taken_name(*db, name, std::nullopt, new_password_hint); !free) return free;
    auto password = read_new_password();
    if (!password) return base::unexpected(password.error());
    std::string stored = *password;
    if (!call.plain) {
        // hashing is slow on purpose: it happens before the write transaction starts
        auto hashed = hash_password(*password);
        if (!hashed) return base::unexpected(hashed.error());
        stored = std::move(*hashed);
    }
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    if (auto free = refuse_taken_name(*db, name, std::nullopt, new_password_hint); !free) return free;
    if (auto added = db->run(accounts::insert_user_sql, {name, stored, role}); !added)
        return base::unexpected(added.error());
    const std::int64_t uid = db->last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "added user " << uid << ": " << quoted_value(name) << " (" << quoted_value(role) << ")\n";
    return publish_after_change(*db);
}

done set_password_command(const invocation& call) {
    const bool by_uid = call.uid.has_value();
    if (auto ok = expect_arguments(call, by_uid ? 0 : 1, by_uid ? "--uid UID alone" : "NAME"); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto user = choose_user(*db, call, by_uid ? std::string() : call.argument(0));
    if (!user) return base::unexpected(user.error());
    auto password = read_new_password();
    if (!password) return base::unexpected(password.error());
    auto hashed = hash_password(*password);
    if (!hashed) return base::unexpected(hashed.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    auto changed = db->run("UPDATE users SET password = ? WHERE uid = ?", {*hashed, user->uid});
    if (!changed) return base::unexpected(changed.error());
    if (*changed == 0) return failure("user " + std::to_string(user->uid) + " was removed meanwhile");
    auto ended = end_sessions(*db, user->uid);
    if (!ended) return base::unexpected(ended.error());
    auto revoked = end_api_tokens(*db, user->uid);
    if (!revoked) return base::unexpected(revoked.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "set the password of user " << user->uid << ": " << quoted_value(user->name) << " (stored hashed)\n";
    if (*ended > 0) std::cout << "ended their " << sessions_text(*ended) << "\n";
    if (*revoked > 0) std::cout << "revoked their " << tokens_text(*revoked) << "\n";
    return {};
}

done rename_user_command(const invocation& call) {
    const bool by_uid = call.uid.has_value();
    if (auto ok = expect_arguments(call, by_uid ? 1 : 2, by_uid ? "--uid UID and NEW" : "OLD and NEW"); !ok) return ok;
    const std::string old_name = by_uid ? std::string() : call.argument(0);
    auto given = person_name(call.argument(by_uid ? 0 : 1), "NEW");
    if (!given) return base::unexpected(given.error());
    const std::string& new_name = *given;
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    auto user = choose_user(*db, call, old_name);
    if (!user) return base::unexpected(user.error());
    if (auto free = refuse_taken_name(*db, new_name, user->uid); !free) return free;
    if (auto renamed = db->run("UPDATE users SET name = ? WHERE uid = ?", {new_name, user->uid}); !renamed)
        return base::unexpected(renamed.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "renamed user " << user->uid << ": " << quoted_value(user->name) << " is now " << quoted_value(new_name)
              << "\n";
    return publish_after_change(*db);
}

// The removal's statements are the service's too (accounts/people_rules.hpp): the name kept for the
// history, the user taken out of the tasks' people, their waiting completions dropped.
done remove_user_command(const invocation& call) {
    const bool by_uid = call.uid.has_value();
    if (auto ok = expect_arguments(call, by_uid ? 0 : 1, by_uid ? "--uid UID alone" : "NAME"); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    if (auto ok = require_former_names(*db); !ok) return ok;
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    auto user = choose_user(*db, call, by_uid ? std::string() : call.argument(0));
    if (!user) return base::unexpected(user.error());
    std::optional<std::string> refusal;
    auto checked = db->each_row("SELECT " + accounts::removal_refusal_sql("?1"), {user->uid}, [&](const row_view& row) {
        if (sqlite3_value_type(row.value(0)) != SQLITE_NULL) refusal = row.text(0);
    });
    if (!checked) return checked;
    if (refusal) return refused_change(*refusal, *user, "remove");
    auto completions = db->integer("SELECT count(*) FROM history WHERE uid = ?", {user->uid});
    if (!completions) return base::unexpected(completions.error());
    for (std::string_view statement : accounts::removal_statements())
        if (auto done = db->run(statement, {user->uid}); !done) return base::unexpected(done.error());
    auto ended = end_sessions(*db, user->uid);
    if (!ended) return base::unexpected(ended.error());
    auto revoked = end_api_tokens(*db, user->uid);
    if (!revoked) return base::unexpected(revoked.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "removed user " << user->uid << ": " << quoted_value(user->name) << "; the history keeps their "
              << *completions << (*completions == 1 ? " completion" : " completions") << " under uid " << user->uid
              << " and their name\n";
    if (*ended > 0) std::cout << "ended their " << sessions_text(*ended) << "\n";
    if (*revoked > 0) std::cout << "revoked their " << tokens_text(*revoked) << "\n";
    return publish_after_change(*db);
}

// A new role for a user; the last admin keeps theirs (accounts/people_rules.hpp). The sessions stay:
// every request reads the role afresh, so it counts at once.
done set_role_command(const invocation& call) {
    const bool by_uid = call.uid.has_value();
    if (auto ok = expect_arguments(call, by_uid ? 1 : 2, by_uid ? "--uid UID and ROLE" : "NAME and ROLE"); !ok) return ok;
    const std::string& role = call.argument(by_uid ? 0 : 1);
    if (auto ok = check_role(role); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    auto user = choose_user(*db, call, by_uid ? std::string() : call.argument(0));
    if (!user) return base::unexpected(user.error());
    auto leaves_none = db->integer("SELECT " + accounts::leaves_no_admin_sql("?1", "?2"), {user->uid, role});
    if (!leaves_none) return base::unexpected(leaves_none.error());
    if (*leaves_none != 0) return refused_change(accounts::last_admin_refusal, *user, "give another role to");
    if (auto changed = db->run("UPDATE users SET role = ? WHERE uid = ?", {role, user->uid}); !changed)
        return base::unexpected(changed.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "user " << user->uid << " (" << quoted_value(user->name) << ") is now " << quoted_value(role) << "\n";
    // the names file says who the admins are
    return publish_after_change(*db);
}

// Takes one of three forms: --all, --uid UID or NAME. A user who has no sessions is no failure;
// the message then says "ended 0 sessions".
done end_sessions_command(const invocation& call) {
    const bool by_uid = call.uid.has_value();
    // This has to be tested apart, because the count below expects 0 arguments for --all and would
    // let a --uid beside it pass unnoticed.
    if (call.all && (by_uid || call.argument_count() > 0)) return usage_error("end-sessions takes --all or a user, not both");
    if (auto ok = expect_arguments(call, call.all || by_uid ? 0 : 1, call.all ? "--all alone" : by_uid ? "--uid UID alone" : "NAME");
        !ok)
        return ok;
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    // Left empty for --all, and that emptiness is what makes end_sessions delete the sessions of
    // every user. Without --all, a failed choice returns before the DELETE, so it cannot widen to
    // everyone.
    std::optional<chosen_user> user;
    if (!call.all) {
        auto chosen = choose_user(*db, call, by_uid ? std::string() : call.argument(0));
        if (!chosen) return base::unexpected(chosen.error());
        user = std::move(*chosen);
    }
    auto ended = end_sessions(*db, user ? std::optional(user->uid) : std::nullopt);
    if (!ended) return base::unexpected(ended.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    if (user) std::cout << "ended " << sessions_text(*ended) << " of user " << user->uid << ": " << quoted_value(user->name) << "\n";
    else std::cout << "ended " << sessions_text(*ended) << " of every user\n";
    return {};
}

done publish_names_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    auto published = publish_people(*db);
    if (!published) return base::unexpected(published.error());
    std::cout << "published the names of the users in " << quoted_path(*published) << "\n";
    // the rhythms go with them, so that one command puts right what the page reads after a restore by hand
    auto schedules = publish_schedule(*db);
    if (!schedules) return base::unexpected(schedules.error());
    std::cout << "published the schedules in " << quoted_path(*schedules) << "\n";
    return {};
}

}  // namespace tally::admin
