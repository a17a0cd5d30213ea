#include "accounts/entry_authors.hpp"

namespace tally::accounts {

std::string take_back_refusal(std::string_view entry) {
    // the entry is found once, and what the rule asks of it read beside it
    return "SELECT CASE\n"
           "  WHEN me.admin THEN NULL\n"
           "  WHEN h.rowid IS NULL THEN 'nothing-to-take-back'\n"
           "  WHEN h.uid IS NOT me.uid THEN 'not-yours'\n"
           "  WHEN a.entry IS NULL THEN 'author-unknown'\n"
           "  WHEN a.uid IS NOT me.uid THEN 'recorded-by-another'\n"
           "  WHEN abs(?2 - a.recorded) >= " + std::to_string(take_back_window) + " THEN 'too-late'\n"
           "END FROM me, (SELECT (" + std::string(entry) + ") AS id) AS wanted\n"
           "LEFT JOIN history AS h ON h.rowid = wanted.id LEFT JOIN entry_authors AS a ON a.entry = wanted.id";
}

}  // namespace tally::accounts
