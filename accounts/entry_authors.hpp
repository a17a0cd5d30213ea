#pragma once
// Who recorded each entry of the history (sessions on), in the database's table `entry_authors`,
// keyed by the history row (made by tally-admin's schema steps):
//   entry     the history row's rowid (the order in which the listing yields the rows)
//   uid       the user whose session recorded it
//   recorded  when, in Unix seconds of the service's clock
// A completion stored as a session records its author in the same write (session_rule's
// `authored`). An entry without a row has an unknown author: recorded before the service kept them,
// by the open service, or by hand.
//
// Taking an entry back (recording its reversal, as the page's undo pairs them) is one rule, which the
// page applies too (scripts/reversals.js; the cases of tests/shared/reversal_cases.json run on both):
//   an admin may take back any entry;
//   a member only one of their own uid (not-yours), that they recorded themselves (author-unknown,
//   recorded-by-another), within 24 hours of its recording, either way (too-late).

#include <cstdint>
#include <string>
#include <string_view>

namespace tally::accounts {

inline constexpr std::int64_t take_back_window = 24 * 60 * 60;  // seconds

// The rule as a query of one column for a write's check made as a session (session_rule): NULL when
// `me` may take back the history row whose rowid the SQL expression `entry` gives, at ?2; else the
// refusal's code. An `entry` that gives no row of the history refuses with 'nothing-to-take-back'.
std::string take_back_refusal(std::string_view entry);

// The statement that records the session of ?1 (a token's digest) as the author of the row that the
// statement before it inserted, at ?2.
inline constexpr std::string_view record_author =
    "INSERT OR REPLACE INTO entry_authors (entry, uid, recorded) SELECT last_insert_rowid(), uid, ?2 FROM sessions WHERE id = ?1";
// The same for a write made with an API token (api_tokens.hpp) of the digest ?1.
inline constexpr std::string_view record_author_by_api_token =
    "INSERT OR REPLACE INTO entry_authors (entry, uid, recorded) SELECT last_insert_rowid(), uid, ?2 FROM api_tokens WHERE hash = ?1";

}  // namespace tally::accounts
