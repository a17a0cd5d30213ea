#pragma once
// Which entries of the history take back which, by the page's rule (written down in
// scripts/reversals.js): walking the history in the order the service lists it, an entry of points
// p other than 0 takes back the latest earlier entry of the same uid and tid and the points -p that
// is neither a reversal nor taken back already. A pair counts for nothing: no total, no "last done",
// nothing due.

#include <cstdint>
#include <vector>

namespace tally::admin {

struct completion_key {
    std::int64_t uid = 0, tid = 0, points = 0;
};

enum class entry_role { standing, reversed, reversal };

// One role per entry, by index.
std::vector<entry_role> pair_reversals(const std::vector<completion_key>& history);

}  // namespace tally::admin
