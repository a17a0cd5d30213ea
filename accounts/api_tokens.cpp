/*
 * Makes API tokens, checks their form and looks their users up. What follows the prefix is left to
 * the session token's functions, and the prefix is put on or taken off here. A raw token has to go
 * through api_token_digest first, since the table is searched by that digest. Lookup, write check
 * and count share one test of a live token: no expiry, or one later than now.
 */
#include "accounts/api_tokens.hpp"

#include "accounts/session_token.hpp"
#include "store/single_integer.hpp"

namespace tally::accounts {
namespace {

// The expiry is exclusive: a token with expires 1000 is live at 999 and not at 1000. The inner
// join gives no row when the token's user is gone.
constexpr std::string_view find_live =
    "SELECT t.uid, u.name, u.role FROM api_tokens AS t JOIN users AS u ON u.uid = t.uid "
    "WHERE t.hash = ? AND (t.expires IS NULL OR t.expires > ?) LIMIT 1";
constexpr std::string_view count_live = "SELECT count(*) FROM api_tokens WHERE expires IS NULL OR expires > ?";

std::optional<std::string_view> random_part(std::string_view token) {
    if (!token.starts_with(api_token_prefix)) return std::nullopt;
    return token.substr(api_token_prefix.size());
}

}  // namespace

std::string new_api_token() { return std::string(api_token_prefix) + new_session_token(); }

bool api_token_well_formed(std::string_view token) {
    std::optional<std::string_view> rest = random_part(token);
    return rest && session_token_well_formed(*rest);
}

std::optional<std::string> api_token_digest(std::string_view token) {
    std::optional<std::string_view> rest = random_part(token);
    if (!rest) return std::nullopt;
    return labelled_token_digest(*rest, api_token_prefix);
}

std::string api_token_me_sql() {
    return "SELECT t.uid AS uid, u.role = '" + std::string(admin_role) +
           "' AS admin FROM api_tokens AS t JOIN users AS u ON u.uid = t.uid "
           "WHERE t.hash = ?1 AND (t.expires IS NULL OR t.expires > ?2) LIMIT 1";
}

store::result<std::optional<session_user>> find_api_token(store::db_handle& db, const std::string& digest, std::int64_t now) {
    auto rows = db.query(find_live, {digest, now});
    if (!rows) return base::unexpected(std::move(rows.error()));
    if (!rows->next()) {
        // next() is false both at the end of the rows and on a failure, so a failed read must be
        // told apart here or it would pass for an unknown token.
        if (const auto& failure = rows->failure()) return base::unexpected(*failure);
        return std::nullopt;
    }
    session_user user;
    if (auto read = rows->read_into(user.uid, user.name, user.role); !read) return base::unexpected(std::move(read.error()));
    return user;
}

store::write_step end_api_tokens_of(std::int64_t uid, const std::optional<credential>& kept) {
    std::optional<std::string> digest = kept && kept->is_api_token() ? api_token_digest(kept->token) : std::nullopt;
    // Without a digest to spare, as for a session cookie, all of the user's tokens go.
    if (!digest) return {"DELETE FROM api_tokens WHERE uid = ?", {uid}};
    return {"DELETE FROM api_tokens WHERE uid = ? AND hash <> ?", {uid, std::move(*digest)}};
}

store::result<std::int64_t> count_live_api_tokens(store::db_handle& db, std::int64_t now) {
    return store::single_integer(db, count_live, {now});
}

}  // namespace tally::accounts
