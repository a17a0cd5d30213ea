/*
 * Builds the two callbacks the admin listener holds: one gives the reason the service is not
 * ready, or nothing when it is, and the other fills in the stored counts. Both query the database
 * anew at each call and keep nothing between calls. A failed query becomes the reason in the
 * first, but only leaves its own count empty in the second, so the remaining counts are still
 * reported.
 */
#include "main/admin_probes.hpp"

#include <string_view>

#include "accounts/api_tokens.hpp"
#include "accounts/required_tables.hpp"
#include "store/schema_version.hpp"
#include "store/single_integer.hpp"

namespace tally {
namespace {

// tally-admin remind's running totals, which it keeps in the database (it is a process of its own)
constexpr std::string_view reminders_sent = "SELECT coalesce((SELECT total FROM reminder_totals WHERE outcome = 'sent'), 0)";
constexpr std::string_view reminders_failed =
    "SELECT coalesce((SELECT total FROM reminder_totals WHERE outcome = 'failed'), 0)";

template <class T>
std::optional<std::int64_t> value_or_none(const store::result<T>& r) {
    // A failed read stays distinct from a real zero: it gives no value, while an outcome without a
    // row in reminder_totals reads as 0 through the coalesce.
    return r ? std::optional<std::int64_t>(*r) : std::nullopt;
}

std::optional<std::string> not_ready(const services& s) {
    auto version = store::single_integer(s.db, "PRAGMA user_version");
    if (!version) return "the database cannot be read: " + version.error().text;
    // A version on either side of the expected one means not ready; the comparison below only
    // picks the hint.
    if (*version != store::schema_version)
        return "the database is at schema version " + std::to_string(*version) + " where this service expects " +
               std::to_string(store::schema_version) +
               (*version < store::schema_version ? " (tally-admin upgrade moves it forward)" : " (a newer tally-admin made it)");
    if (s.sessions)
        if (auto tables = accounts::check_required_tables(s.db); !tables)
            return "the " + tables.error().table + " table cannot be read: " + tables.error().error.text;
    return std::nullopt;
}

base::metrics::stored_counts stored(const services& s) {
    base::metrics::stored_counts counts;
    if (s.sessions) {
        // One clock reading serves both counts, so they judge expiry at the same second.
        const std::int64_t now = accounts::unix_seconds_now();
        counts.live_sessions = value_or_none(s.sessions->sessions.count_live(now));
        counts.live_api_tokens = value_or_none(accounts::count_live_api_tokens(s.db, now));
    }
    counts.reminders_sent = value_or_none(store::single_integer(s.db, reminders_sent));
    counts.reminders_failed = value_or_none(store::single_integer(s.db, reminders_failed));
    return counts;
}

}  // namespace

shell::admin_probes admin_probes_of(const services& s) {
    return {[&s] { return not_ready(s); }, [&s] { return stored(s); }};
}

}  // namespace tally
