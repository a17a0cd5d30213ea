// The command on API tokens, `token`: add (a new token, shown this once, kept as its hash), list and
// revoke. The service takes a token with TALLY_SESSIONS=on, as the user's own session: with the
// user's role, through the same checks (accounts/api_tokens.hpp).

#include <sodium.h>

#include <chrono>
#include <iostream>
#include <set>
#include <vector>

#include "accounts/api_tokens.hpp"
#include "accounts/people_rules.hpp"
#include "base/local_time.hpp"
#include "tools/admin/chosen_user.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/text_rules.hpp"
#include "tools/admin/tokens.hpp"

namespace tally::admin {
namespace {

// a token lasts at most a hundred years: the seconds stay far from the 64 bits' end
constexpr std::int64_t longest_expiry_days = 36'525;
constexpr std::int64_t day_seconds = 24 * 60 * 60;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string time_text(std::int64_t unix_seconds) {
    return base::local_date_time(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

base::expected<bool, admin_error> has_tokens_table(ledger& db) {
    auto n = db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'api_tokens'");
    if (!n) return base::unexpected(n.error());
    return *n > 0;
}

done require_tokens_table(ledger& db) {
    auto has = has_tokens_table(db);
    if (!has) return base::unexpected(has.error());
    if (*has) return {};
    return failure(quoted_path(db.path()) + " has no table api_tokens (it is at an older version): tally-admin upgrade adds it");
}

done add_token(const invocation& call) {
    const bool by_uid = call.uid.has_value();
    if (auto ok = expect_arguments(call, by_uid ? 1 : 2, by_uid ? "add and --uid UID" : "add and USER"); !ok) return ok;
    const std::string label = call.label.value_or("");
    // a name is a label, as a role is
    if (call.label)
        if (auto why = accounts::role_refusal(label))
            return value_error("LABEL " + *why + (label.empty() ? "" : ": " + quoted_value(label)));
    if (call.expires_days && (*call.expires_days < 1 || *call.expires_days > longest_expiry_days))
        return value_error("--expires takes a number of days from 1 to " + std::to_string(longest_expiry_days) + ", not " +
                         std::to_string(*call.expires_days));
    if (sodium_init() < 0) return failure("cannot start libsodium");
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    if (auto ok = require_tokens_table(*db); !ok) return ok;
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    auto user = choose_user(*db, call, by_uid ? std::string() : call.argument(1));
    if (!user) return base::unexpected(user.error());
    const std::string token = accounts::new_api_token();
    const std::string digest = *accounts::api_token_digest(token);
    const std::int64_t created = now_seconds();
    const std::optional<std::int64_t> expires =
        call.expires_days ? std::optional(created + *call.expires_days * day_seconds) : std::nullopt;
    const bound until = expires ? bound(*expires) : bound(null_value);
    auto added = db->run(accounts::insert_api_token_sql, {digest, user->uid, label, created, until});
    if (!added) return base::unexpected(added.error());
    const std::int64_t id = db->last_insert_rowid();
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "made token " << id << " for user " << user->uid << ", " << quoted_value(user->name);
    if (!label.empty()) std::cout << ": " << quoted_value(label);
    std::cout << (expires ? ", until " + time_text(*expires) : std::string(", which does not expire"))
              << "; it is shown this once (the database keeps only its hash):\n"
              << token << "\n";
    return {};
}

done list_tokens(const invocation& call) {
    if (auto ok = expect_arguments(call, 1, "list alone"); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    if (auto ok = require_tokens_table(*db); !ok) return ok;
    const std::int64_t now = now_seconds();
    std::string out = "id\tuid\tuser\tname\tcreated\texpires\n";
    auto read = db->each_row(
        "SELECT t.id, t.uid, u.name, t.name, t.created, t.expires IS NULL, t.expires FROM api_tokens AS t "
        "LEFT JOIN users AS u ON u.uid = t.uid ORDER BY t.id",
        {}, [&](const row_view& row) {
            const bool never = row.integer(5) != 0;
            const std::int64_t expires = row.integer(6);
            out += std::to_string(row.integer(0)) + "\t" + std::to_string(row.integer(1)) + "\t" + shown(row.text(2)) + "\t" +
                   shown(row.text(3)) + "\t" + time_text(row.integer(4)) + "\t" +
                   (never ? std::string("never") : time_text(expires) + (expires <= now ? " (expired)" : "")) + "\n";
        });
    if (!read) return read;
    std::cout << out;
    return {};
}

done revoke_token(const invocation& call) {
    if (auto ok = expect_arguments(call, 2, "revoke and the token's ID"); !ok) return ok;
    auto id = parse_whole_number(call.argument(1), "ID");
    if (!id) return base::unexpected(id.error());
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    if (auto ok = require_tokens_table(*db); !ok) return ok;
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    std::optional<std::pair<std::int64_t, std::string>> whose;
    std::string label;
    auto read = db->each_row("SELECT t.uid, coalesce(u.name, ''), t.name FROM api_tokens AS t LEFT JOIN users AS u ON u.uid = t.uid "
                             "WHERE t.id = ?",
                             {*id}, [&](const row_view& row) {
                                 whose = {row.integer(0), row.text(1)};
                                 label = row.text(2);
                             });
    if (!read) return read;
    if (!whose) return failure("no token has id " + std::to_string(*id) + " (tally-admin token list shows them)");
    if (auto removed = db->run("DELETE FROM api_tokens WHERE id = ?", {*id}); !removed) return base::unexpected(removed.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    std::cout << "revoked token " << *id << " of user " << whose->first << ", " << quoted_value(whose->second);
    if (!label.empty()) std::cout << " (" << quoted_value(label) << ")";
    std::cout << "\n";
    return {};
}

}  // namespace

done token_command(const invocation& call) {
    const std::string what = call.argument_count() > 0 ? call.argument(0) : std::string();
    if (what != "add" && (call.uid || call.label || call.expires_days))
        return usage_error("--uid, --name and --expires go with token add only");
    if (what == "add") return add_token(call);
    if (what == "list") return list_tokens(call);
    if (what == "revoke") return revoke_token(call);
    if (what.empty()) return usage_error("token takes add, list or revoke");
    return usage_error("token takes add, list or revoke, not " + quoted_value(what));
}

base::expected<std::int64_t, admin_error> end_api_tokens(ledger& db, std::int64_t uid) {
    auto has = has_tokens_table(db);
    if (!has) return base::unexpected(has.error());
    if (!*has) return 0;
    return db.run("DELETE FROM api_tokens WHERE uid = ?", {uid});
}

base::expected<std::int64_t, admin_error> keep_tokens_still_held(ledger& copy, const std::filesystem::path& current) {
    auto copy_has = has_tokens_table(copy);
    if (!copy_has) return base::unexpected(copy_has.error());
    if (!*copy_has) return 0;
    std::set<std::string> held;
    if (auto now = ledger::open(current, ledger::access::read_only)) {
        if (auto has = has_tokens_table(*now); has && *has)
            (void)now->each_row("SELECT hash FROM api_tokens", {}, [&](const row_view& row) { held.insert(row.text(0)); });
    }
    std::vector<std::int64_t> gone;
    auto read = copy.each_row("SELECT id, hash FROM api_tokens", {}, [&](const row_view& row) {
        if (!held.contains(row.text(1))) gone.push_back(row.integer(0));
    });
    if (!read) return base::unexpected(read.error());
    for (std::int64_t id : gone)
        if (auto removed = copy.run("DELETE FROM api_tokens WHERE id = ?", {id}); !removed) return base::unexpected(removed.error());
    return static_cast<std::int64_t>(gone.size());
}

std::string tokens_text(std::int64_t n) { return n == 1 ? "1 token" : std::to_string(n) + " tokens"; }

}  // namespace tally::admin
