/*
 * Maps session tokens to rows through their digests, so the token itself reaches no SQL statement.
 * start() makes a token and stores its digest, find() joins the live row with its user and extends
 * it when due, and end() deletes it. Callers pass the time in, and store errors are returned to
 * them.
 */
#include "accounts/session_store.hpp"

#include <chrono>

#include "accounts/session_token.hpp"

namespace tally::accounts {
namespace {

constexpr std::string_view drop_expired = "DELETE FROM sessions WHERE expires <= ?";
constexpr std::string_view insert_session = "INSERT INTO sessions (id, uid, created, expires) VALUES (?, ?, ?, ?)";
// The uid is bound twice, for the outer and the inner query. With 17 rows and a limit of 16, the
// inner query picks the newest 16 and the remaining one is deleted.
constexpr std::string_view drop_oldest_beyond =
    "DELETE FROM sessions WHERE uid = ? AND id NOT IN "
    "(SELECT id FROM sessions WHERE uid = ? ORDER BY created DESC, id LIMIT ?)";
constexpr std::string_view drop_one = "DELETE FROM sessions WHERE id = ?";
constexpr std::string_view find_live =
    "SELECT s.uid, u.name, u.role, s.expires FROM sessions AS s JOIN users AS u ON u.uid = s.uid "
    "WHERE s.id = ? AND s.expires > ? LIMIT 1";
constexpr std::string_view renew = "UPDATE sessions SET expires = ? WHERE id = ?";
constexpr std::string_view probe = "SELECT id, uid, created, expires FROM sessions LIMIT 0";

}  // namespace

std::int64_t unix_seconds_now() {
    // The system clock is used because expiry times are stored and must keep their meaning after a
    // restart, which a steady clock does not promise.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

store::result<std::string> session_store::start(std::int64_t uid, std::int64_t now,
                                                std::optional<std::string_view> replaced) {
    std::string token = new_session_token();
    // Dereferenced unchecked: a fresh token has the length and canonical form that the digest
    // function asks for.
    std::string digest = *session_token_digest(token);
    std::vector<store::write_step> steps;
    if (replaced)
        if (auto old = session_token_digest(*replaced)) steps.push_back({std::string(drop_one), {std::move(*old)}});
    steps.push_back({std::string(drop_expired), {now}});
    steps.push_back({std::string(insert_session), {std::move(digest), uid, now, now + session_lifetime}});
    // Runs after the insert so that the new session counts towards the bound, and after the
    // expired rows are gone so that they do not.
    steps.push_back({std::string(drop_oldest_beyond), {uid, uid, sessions_per_user}});
    if (auto done = db_.write_steps(std::move(steps)); !done) return base::unexpected(std::move(done.error()));
    return token;
}

store::result<std::optional<session_found>> session_store::find(std::string_view token, std::int64_t now) {
    std::optional<std::string> digest = session_token_digest(token);
    if (!digest) return std::nullopt;
    auto rows = db_.query(find_live, {*digest, now});
    if (!rows) return base::unexpected(std::move(rows.error()));
    if (!rows->next()) {
        // next() gives false both at the end of the rows and on an error, so the failure is looked
        // at before the session is reported as missing.
        if (const auto& failure = rows->failure()) return base::unexpected(*failure);
        return std::nullopt;
    }
    session_found found;
    std::int64_t expires = 0;
    if (auto read = rows->read_into(found.uid, found.name, found.role, expires); !read)
        return base::unexpected(std::move(read.error()));
    rows->release();
    // Renewal is due when less than 28 - 7 = 21 days are left: a session with 20 days left is
    // extended to 28, one with 22 is left alone.
    if (expires - now < session_lifetime - session_renewal_age) {
        // a session ended meanwhile (a logout in another tab) changes no row: no cookie is sent again
        auto renewed = db_.write(renew, {now + session_lifetime, std::move(*digest)});
        if (renewed && renewed->changes == 1) found.renewed_for = session_lifetime;
    }
    return found;
}

store::result<void> session_store::end(std::string_view token) {
    std::optional<std::string> digest = session_token_digest(token);
    // A malformed token names no session, so ending it succeeds without a write.
    if (!digest) return {};
    if (auto done = db_.write(drop_one, {std::move(*digest)}); !done) return base::unexpected(std::move(done.error()));
    return {};
}

store::result<void> session_store::check_table() {
    auto rows = db_.query(probe);
    if (!rows) return base::unexpected(std::move(rows.error()));
    // No row is expected from LIMIT 0; the step only brings out errors, such as a missing table or
    // column.
    rows->next();
    if (const auto& failure = rows->failure()) return base::unexpected(*failure);
    return {};
}

}  // namespace tally::accounts
