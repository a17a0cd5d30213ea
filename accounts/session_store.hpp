#pragma once
// The sessions of logged-in users, in the database's table `sessions` (made by tally-admin's schema
// steps: the service creates no table):
//   id       the token's digest (accounts/session_token.hpp), never the token itself
//   uid      whose session it is
//   created  when it was started, in Unix seconds
//   expires  when it ends, in Unix seconds, unless it is used again before
// A session lives four weeks from its last renewal; one in use is renewed (given four weeks again)
// once a week, so a phone that opens the page now and then stays logged in and one put away is logged
// out. A user keeps at most 16 sessions: starting a 17th ends the oldest. Expired rows are deleted
// when a session starts. tally-admin ends the sessions of a user whose password changes, or who is
// removed, and on demand.
//
// A session found is remembered in memory with its user and expiry (accounts/remembered.hpp) while
// the file stays at the version it was read at: any commit to the file, this service's or another
// writer's (tally-admin end-sessions, set-password, rename-user), has the next lookup read the
// session and its user afresh, so a removed user's sessions lead nowhere, a changed role counts, and
// an ended session is refused from the first request after the commit. An expiry is checked against
// the lookup's time, remembered or not. When the file's version cannot be told (store/data_version.hpp)
// every lookup reads the file.
//
// Every statement of the service on this table is here, the check that a write made as a session
// embeds included (write_as). A request may come with an API token instead of a session's cookie
// (api_tokens.hpp): find and write_as take either, and look each up in its own table.
//
// Thread-safe, as the store handle is; every write goes through the store's writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credential.hpp"
#include "accounts/remembered.hpp"
#include "accounts/session_user.hpp"
#include "store/db_handle.hpp"

namespace tally::accounts {

inline constexpr std::int64_t session_lifetime = 28 * 24 * 60 * 60;     // seconds
inline constexpr std::int64_t session_renewal_age = 7 * 24 * 60 * 60;   // seconds since the last renewal
inline constexpr std::int64_t sessions_per_user = 16;

// The refusal of a write made as a session that is not live (write_as).
inline constexpr std::string_view no_session_refusal = "no-session";

// The sessions' clock: now, in Unix seconds.
std::int64_t unix_seconds_now();

struct live_session {
    session_user user;
    std::optional<std::int64_t> renewed_for;  // seconds: set when this lookup or write renewed the session
};

// A check that a write made as a session runs in its own savepoint, before the write's statements
// (session_store::write_as). `rule` is a query of one column: NULL (or no row) lets the write go on,
// a text refuses it with that text. It reads the session's user as the table `me`, of one row with
// the columns uid and admin (1 for an admin, else 0), and numbers its own parameters from ?3 on (?1
// and ?2 are the session's). Made once: the check's texts are composed here, so that the store keeps
// one compiled form of each.
class session_rule {
public:
    // Whether the write's first step inserts an entry of the history, whose author the write then
    // records: the session's user (accounts/entry_authors.hpp), right after that step.
    enum class authored { no, first_step };

    explicit session_rule(std::string_view rule, authored a = authored::no);
    // the check of a write that renews nothing: it refuses one whose session is due for renewal
    const std::string& sql() const { return sql_; }
    // the check of a write that renews its session
    const std::string& renewing_sql() const { return renewing_sql_; }
    // the check of a write made with an API token, which is never renewed
    const std::string& api_token_sql() const { return api_token_sql_; }
    bool records_author() const { return authored_ == authored::first_step; }

private:
    std::string sql_;
    std::string renewing_sql_;
    std::string api_token_sql_;
    authored authored_;
};

// What a write made as a session did: refused (no_session_refusal, or the rule's text), and then
// nothing is stored; or stored, and the session renewed on the way when it was due.
struct session_write {
    std::optional<std::string> refusal;
    std::optional<std::int64_t> renewed_for;  // seconds
    // When stored: what the write's last statement did. Its last_insert_id is the row that the
    // caller's steps inserted last (a renewal after them inserts nothing); its count of changes may be
    // the renewal's.
    store::exec_result last;
};

// A user's row as a login read it: the first row of `users` for its name, its four columns in order.
struct user_as_read {
    std::string name;
    std::int64_t uid = 0;
    std::string password;
    std::string role;
};

class session_store {
public:
    // Requires: `db` outlives the session store.
    explicit session_store(store::db_handle& db) : db_(db) {}

    // Starts a session for `uid` at `now` and gives its token; also ends the session of `replaced`
    // (the credential that the login request carried, if any), the expired sessions of every user and
    // uid's oldest beyond the bound, and then runs `also` (the device's record), all in one write.
    store::result<std::string> start(std::int64_t uid, std::int64_t now, const std::optional<credential>& replaced,
                                     std::vector<store::write_step> also = {});
    // The same for the user of `as_read`, a row that may have changed since the login read it: the
    // write first checks that the first row of `users` for its name is still that row, column by
    // column, and when it is not, stores nothing and gives nothing. So a login may take a row from
    // memory without a read before its write, and its session stands only on the row as it is.
    store::result<std::optional<std::string>> start_if_unchanged(const user_as_read& as_read, std::int64_t now,
                                                                 const std::optional<credential>& replaced,
                                                                 std::vector<store::write_step> also = {});

    // The live session of `who` at `now`: nothing when its token is malformed, names no session, or
    // names one that has expired or whose user is gone. A session due for renewal is renewed; when the
    // renewal cannot be stored, the session is still found, unrenewed. An API token is looked up in
    // its own table (api_tokens.hpp) and is never renewed.
    store::result<std::optional<live_session>> find(const credential& who, std::int64_t now);
    // The same, with the file's version as the caller read it for this lookup (or nothing).
    store::result<std::optional<live_session>> find(const credential& who, std::int64_t now,
                                                    const std::optional<store::data_version>& version_now);

    // The store handle the sessions are on.
    store::db_handle& db() const { return db_; }

    // Whether `who` could name a session (or an API token) at all: a malformed token needs no lookup
    // to be refused.
    static bool may_name_a_session(const credential& who);

    // Runs `steps` as one write of the store's writer, made by the session of `who` at `now`: first a
    // check in the write's savepoint that the session is live (refused with no_session_refusal when
    // not) and then `rule` with `rule_args` (?3 on); then `steps`. Nothing comes between the check and
    // the steps, not another write, not a logout; and no read before the write waits for the writer's
    // commits. A session due for renewal (once a week) is renewed in the same write: its first try is
    // refused for that, and it runs again with the renewal as its last statement, so that a write
    // costs no statement more the rest of the week. A refused write renews nothing. With a rule that
    // is `authored`, the session's user is recorded as the author of what the first step inserts.
    // Made with an API token, the check finds the token's user instead (no_session_refusal when it is
    // not live), once, and the token's user is the author.
    store::result<session_write> write_as(const credential& who, std::int64_t now, const session_rule& rule,
                                          std::vector<store::argument> rule_args, std::vector<store::write_step> steps);

    // Ends the session of `who`, if there is one; an API token is no session, and stays.
    store::result<void> end(const credential& who);

    // the sessions remembered now (for the tests)
    std::size_t remembered_sessions() const { return remembered_.size(); }

    // The step of a write that ends every session of `uid` (a new password, a removal), but the one of
    // `kept` when given (the admin who sets their own password stays logged in where they did it).
    static store::write_step end_sessions_of(std::int64_t uid, const std::optional<credential>& kept = std::nullopt);

    // Of the sessions named by `digests` (session_token_digest's), those not live at `now`: ended,
    // expired, or of a user who is gone. One statement, however many are asked about.
    // Requires: each digest is one that session_token_digest gives (hex digits).
    store::result<std::vector<std::string>> ended_among(const std::vector<std::string>& digests, std::int64_t now);

    // How many sessions are live at `now`, for /metrics.
    store::result<std::int64_t> count_live(std::int64_t now);

private:
    struct found_row {
        session_user user;
        std::int64_t expires = 0;
    };
    // The live session of `digest` at `now`, as the file has it.
    store::result<std::optional<found_row>> read_session(const std::string& digest, std::int64_t now);
    // start(), after `guard` when there is one; nothing when the guard refused.
    store::result<std::optional<std::string>> start_after(std::optional<store::write_step> guard, std::int64_t uid,
                                                          std::int64_t now, const std::optional<credential>& replaced,
                                                          std::vector<store::write_step> also);

    store::db_handle& db_;
    remembered<found_row> remembered_;
};

}  // namespace tally::accounts
