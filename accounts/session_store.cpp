#include "accounts/session_store.hpp"

#include <chrono>
#include <iterator>
#include <span>

#include "accounts/api_tokens.hpp"
#include "accounts/entry_authors.hpp"
#include "accounts/session_token.hpp"
#include "store/single_integer.hpp"

namespace tally::accounts {
namespace {

constexpr std::string_view drop_expired = "DELETE FROM sessions WHERE expires <= ?";
constexpr std::string_view insert_session = "INSERT INTO sessions (id, uid, created, expires) VALUES (?, ?, ?, ?)";
constexpr std::string_view drop_oldest_beyond =
    "DELETE FROM sessions WHERE uid = ? AND id NOT IN "
    "(SELECT id FROM sessions WHERE uid = ? ORDER BY created DESC, id LIMIT ?)";
constexpr std::string_view drop_one = "DELETE FROM sessions WHERE id = ?";
constexpr std::string_view find_live =
    "SELECT s.uid, u.name, u.role, s.expires FROM sessions AS s JOIN users AS u ON u.uid = s.uid "
    "WHERE s.id = ? AND s.expires > ? LIMIT 1";
constexpr std::string_view renew = "UPDATE sessions SET expires = ? WHERE id = ?";
// ?1 a JSON list of digests (hex digits: nothing in them needs escaping)
constexpr std::string_view ended_of =
    "SELECT value FROM json_each(?1) WHERE NOT EXISTS (SELECT 1 FROM sessions AS s JOIN users AS u ON u.uid = s.uid "
    "WHERE s.id = value AND s.expires > ?2)";
// a renewal inside another write: only a session that is due, so that a write in use renews once a week
constexpr std::string_view renew_when_due = "UPDATE sessions SET expires = ? WHERE id = ? AND expires < ?";

// The first row of users for the name ?1 is still (?2, ?1, ?3, ?4): the columns by position, as the
// login reads them (only `name` has a name that the service knows), the texts byte for byte whatever
// collation their columns declare.
constexpr std::string_view user_unchanged =
    "SELECT CASE WHEN (SELECT * FROM users WHERE name = ?1 LIMIT 1) IS "
    "(?2, ?1 COLLATE BINARY, ?3 COLLATE BINARY, ?4 COLLATE BINARY) THEN NULL ELSE 'user-changed' END";

// the refusal of a first try whose session is due for renewal; never given to a caller
constexpr std::string_view renewal_due = "renewal-due";

// How a write's check finds its user as the table `me`: a session's or a token's.
enum class checked_by { session, renewing_session, api_token };

// The user of ?1 (the token's digest) live at ?2, as the table `me` of a write's check, then `rule`;
// a session that is not renewing refuses first when it is due for renewal.
std::string checked_as(std::string_view rule, checked_by who) {
    std::string me, due;
    if (who == checked_by::api_token) {
        me = api_token_me_sql();
    } else {
        me = "SELECT s.uid AS uid, u.role = '" + std::string(admin_role) +
             "' AS admin, s.expires AS expires FROM sessions AS s JOIN users AS u ON u.uid = s.uid "
             "WHERE s.id = ?1 AND s.expires > ?2 LIMIT 1";
        if (who == checked_by::session)
            due = " WHEN (SELECT expires FROM me) < ?2 + " + std::to_string(session_lifetime - session_renewal_age) + " THEN '" +
                  std::string(renewal_due) + "'";
    }
    return "WITH me AS (" + me + ")\n"
           "SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM me) THEN '" + std::string(no_session_refusal) + "'" + due + " ELSE (" +
           std::string(rule) + ") END";
}

// the expiry below which a live session is renewed
std::int64_t renewal_due_below(std::int64_t now) { return now + session_lifetime - session_renewal_age; }

std::optional<std::string> digest_of(const credential& who) {
    return who.is_api_token() ? api_token_digest(who.token) : session_token_digest(who.token);
}

constexpr std::string_view count_live_sessions = "SELECT count(*) FROM sessions WHERE expires > ?";

}  // namespace

std::int64_t unix_seconds_now() {
    // The system clock is used because expiry times are stored and must keep their meaning after a
    // restart, which a steady clock does not promise.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

session_rule::session_rule(std::string_view rule, authored a)
    : sql_(checked_as(rule, checked_by::session)),
      renewing_sql_(checked_as(rule, checked_by::renewing_session)),
      api_token_sql_(checked_as(rule, checked_by::api_token)),
      authored_(a) {}

store::result<std::string> session_store::start(std::int64_t uid, std::int64_t now, const std::optional<credential>& replaced,
                                                std::vector<store::write_step> also) {
    auto token = start_after(std::nullopt, uid, now, replaced, std::move(also));
    if (!token) return base::unexpected(std::move(token.error()));
    return std::move(**token);
}

store::result<std::optional<std::string>> session_store::start_if_unchanged(const user_as_read& as_read, std::int64_t now,
                                                                            const std::optional<credential>& replaced,
                                                                            std::vector<store::write_step> also) {
    return start_after(store::write_step{std::string(user_unchanged), {as_read.name, as_read.uid, as_read.password, as_read.role}, true},
                       as_read.uid, now, replaced, std::move(also));
}

store::result<std::optional<std::string>> session_store::start_after(std::optional<store::write_step> guard, std::int64_t uid,
                                                                     std::int64_t now, const std::optional<credential>& replaced,
                                                                     std::vector<store::write_step> also) {
    std::string token = new_session_token();
    std::string digest = *session_token_digest(token);
    std::vector<store::write_step> steps;
    if (guard) steps.push_back(std::move(*guard));
    if (replaced && !replaced->is_api_token())
        if (auto old = digest_of(*replaced)) steps.push_back({std::string(drop_one), {std::move(*old)}});
    steps.push_back({std::string(drop_expired), {now}});
    steps.push_back({std::string(insert_session), {std::move(digest), uid, now, now + session_lifetime}});
    steps.push_back({std::string(drop_oldest_beyond), {uid, uid, sessions_per_user}});
    std::move(also.begin(), also.end(), std::back_inserter(steps));
    auto done = db_.write_steps(std::move(steps));
    if (!done) return base::unexpected(std::move(done.error()));
    if (done->refusal) return std::nullopt;
    return token;
}

bool session_store::may_name_a_session(const credential& who) {
    return who.is_api_token() ? api_token_well_formed(who.token) : session_token_well_formed(who.token);
}

store::result<std::optional<session_store::found_row>> session_store::read_session(const std::string& digest, std::int64_t now) {
    auto rows = db_.query(find_live, {digest, now});
    if (!rows) return base::unexpected(std::move(rows.error()));
    if (!rows->next()) {
        if (const auto& failure = rows->failure()) return base::unexpected(*failure);
        return std::nullopt;
    }
    found_row found;
    if (auto read = rows->read_into(found.user.uid, found.user.name, found.user.role, found.expires); !read)
        return base::unexpected(std::move(read.error()));
    return found;
}

store::result<std::optional<live_session>> session_store::find(const credential& who, std::int64_t now) {
    return find(who, now, db_.version());
}

store::result<std::optional<live_session>> session_store::find(const credential& who, std::int64_t now,
                                                               const std::optional<store::data_version>& before) {
    std::optional<std::string> digest = digest_of(who);
    if (!digest) return std::nullopt;
    if (who.is_api_token()) {
        // read afresh every time: a script's requests are few, and a revocation counts at once
        auto user = find_api_token(db_, *digest, now);
        if (!user) return base::unexpected(std::move(user.error()));
        if (!*user) return std::nullopt;
        return live_session{std::move(**user), std::nullopt};
    }
    std::optional<found_row> found;
    if (before) found = remembered_.recall(*digest, *before);
    if (!found) {
        auto read = read_session(*digest, now);
        if (!read) return base::unexpected(std::move(read.error()));
        if (!*read) {
            remembered_.forget(*digest);
            return std::nullopt;
        }
        found = std::move(*read);
        if (before && db_.version() == before) remembered_.remember(*digest, *found, *before);
    }
    if (found->expires <= now) return std::nullopt;
    live_session live{std::move(found->user), std::nullopt};
    if (found->expires < renewal_due_below(now)) {
        // a session ended meanwhile (a logout in another tab) changes no row: no cookie is sent again
        auto renewed = db_.write(renew, {now + session_lifetime, std::move(*digest)});
        if (renewed && renewed->changes == 1) live.renewed_for = session_lifetime;
    }
    return live;
}

store::result<session_write> session_store::write_as(const credential& who, std::int64_t now, const session_rule& rule,
                                                     std::vector<store::argument> rule_args,
                                                     std::vector<store::write_step> steps) {
    std::optional<std::string> digest = digest_of(who);
    if (!digest) return session_write{std::string(no_session_refusal), std::nullopt, {}};
    std::vector<store::argument> check_args;
    check_args.reserve(2 + rule_args.size());
    check_args.emplace_back(*digest);
    check_args.emplace_back(now);
    std::move(rule_args.begin(), rule_args.end(), std::back_inserter(check_args));
    std::vector<store::write_step> all;
    all.reserve(steps.size() + 3);  // the check, the steps, the author, and room for a renewal
    all.push_back({who.is_api_token() ? rule.api_token_sql() : rule.sql(), std::move(check_args), true});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        all.push_back(std::move(steps[i]));
        if (i == 0 && rule.records_author())
            all.push_back({std::string(who.is_api_token() ? record_author_by_api_token : record_author), {*digest, now}});
    }
    auto done = db_.write_steps(std::span<const store::write_step>(all));
    if (!done) return base::unexpected(std::move(done.error()));
    // a token is never renewed: its check has no refusal for that
    if (who.is_api_token()) return session_write{std::move(done->refusal), std::nullopt, done->last};
    if (done->refusal != renewal_due) return session_write{std::move(done->refusal), std::nullopt, done->last};

    all.front().sql = rule.renewing_sql();
    // last, so that the write's last statement tells whether it renewed (another request may have)
    all.push_back({std::string(renew_when_due), {now + session_lifetime, std::move(*digest), renewal_due_below(now)}});
    done = db_.write_steps(std::span<const store::write_step>(all));
    if (!done) return base::unexpected(std::move(done.error()));
    if (done->refusal) return session_write{std::move(done->refusal), std::nullopt, {}};
    // the renewal, an update, leaves the row id that the caller's steps inserted last; their count of
    // changed rows is the renewal's now
    return session_write{std::nullopt, done->last.changes == 1 ? std::optional<std::int64_t>(session_lifetime) : std::nullopt,
                         {0, done->last.last_insert_id}};
}

store::write_step session_store::end_sessions_of(std::int64_t uid, const std::optional<credential>& kept) {
    std::optional<std::string> digest = kept ? digest_of(*kept) : std::nullopt;
    if (!digest) return {"DELETE FROM sessions WHERE uid = ?", {uid}};
    return {"DELETE FROM sessions WHERE uid = ? AND id <> ?", {uid, std::move(*digest)}};
}

store::result<std::vector<std::string>> session_store::ended_among(const std::vector<std::string>& digests, std::int64_t now) {
    std::vector<std::string> ended;
    if (digests.empty()) return ended;
    std::string list = "[";
    for (const std::string& d : digests) {
        if (list.size() > 1) list += ',';
        list += '"' + d + '"';
    }
    list += ']';
    auto rows = db_.query(ended_of, {std::move(list), now});
    if (!rows) return base::unexpected(std::move(rows.error()));
    while (rows->next()) {
        std::string digest;
        if (auto read = rows->read_into(digest); !read) return base::unexpected(std::move(read.error()));
        ended.push_back(std::move(digest));
    }
    if (const auto& failure = rows->failure()) return base::unexpected(*failure);
    return ended;
}

store::result<void> session_store::end(const credential& who) {
    if (who.is_api_token()) return {};
    std::optional<std::string> digest = digest_of(who);
    if (!digest) return {};
    auto done = db_.write(drop_one, {*digest});
    // the commit has changed the file's version already; forgotten all the same, whatever the write did
    remembered_.forget(*digest);
    if (!done) return base::unexpected(std::move(done.error()));
    return {};
}

store::result<std::int64_t> session_store::count_live(std::int64_t now) {
    return store::single_integer(db_, count_live_sessions, {now});
}

}  // namespace tally::accounts
