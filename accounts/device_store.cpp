/*
 * Judges the device token that comes with a login, and prepares the statements that record the
 * login once it succeeds. standing_of reads the database; its answer is then passed to remember,
 * which decides by it whether the token is kept. remember runs nothing itself: its steps take
 * effect when the caller writes them.
 */
#include "accounts/device_store.hpp"

#include "accounts/session_token.hpp"

namespace tally::accounts {
namespace {

// -1 without a row for the device; else whether one of its users has the name (1), as the login
// compares names, or not (0)
constexpr std::string_view standing_for_name =
    "SELECT coalesce(max(coalesce(u.name = ?2, 0)), -1) FROM devices AS d LEFT JOIN users AS u ON u.uid = d.uid "
    "WHERE d.id = ?1";
// A repeated login finds its (id, uid) row and only moves last_login on, so a device has one row
// for each user.
constexpr std::string_view record_login =
    "INSERT INTO devices (id, uid, last_login) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (id, uid) DO UPDATE SET last_login = excluded.last_login";
constexpr std::string_view drop_unused = "DELETE FROM devices WHERE last_login <= ?";
// Equal times are ordered by id, so the rows that stay are the same on every run.
constexpr std::string_view drop_beyond =
    "DELETE FROM devices WHERE uid = ?1 AND id NOT IN "
    "(SELECT id FROM devices WHERE uid = ?1 ORDER BY last_login DESC, id LIMIT ?2)";

}  // namespace

store::result<device_standing> device_store::standing_of(const std::optional<std::string_view>& token, std::string_view name) {
    if (!token) return device_standing::unknown;
    const std::optional<std::string> digest = session_token_digest(*token);
    if (!digest) return device_standing::unknown;
    auto rows = db_.query(standing_for_name, {*digest, std::string(name)});
    if (!rows) return base::unexpected(std::move(rows.error()));
    std::int64_t found = -1;
    if (!rows->next()) {
        if (const auto& failure = rows->failure()) return base::unexpected(*failure);
        return device_standing::unknown;
    }
    if (auto read = rows->read_into(found); !read) return base::unexpected(std::move(read.error()));
    // Example: a device with rows for two users, one of them of this name, gives max(0, 1) = 1;
    // with no rows at all the outer coalesce gives -1.
    if (found < 0) return device_standing::unknown;
    return found == 1 ? device_standing::known_for_name : device_standing::known;
}

device_login device_store::remember(const std::optional<std::string_view>& token, device_standing standing, std::int64_t uid,
                                    std::int64_t now) {
    device_login login;
    login.token = token && standing != device_standing::unknown ? std::string(*token) : new_session_token();
    // The dereference relies on `standing` being standing_of's answer for this same token: any
    // standing but unknown means that its digest could be made.
    std::string digest = *session_token_digest(login.token);
    // The order counts: recorded first, this login is among the 32 that drop_beyond keeps.
    // Recorded last, it could leave the user with 33.
    login.steps.push_back({std::string(record_login), {std::move(digest), uid, now}});
    login.steps.push_back({std::string(drop_unused), {now - device_lifetime}});
    login.steps.push_back({std::string(drop_beyond), {uid, devices_per_user}});
    return login;
}

}  // namespace tally::accounts
