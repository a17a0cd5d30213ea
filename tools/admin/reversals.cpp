/*
 * Pairs history entries in one forward walk, keeping for each uid, tid and points a stack of the
 * indexes that can still be taken back.
 */
#include "tools/admin/reversals.hpp"

#include <map>
#include <tuple>

namespace tally::admin {

std::vector<entry_role> pair_reversals(const std::vector<completion_key>& history) {
    std::vector<entry_role> roles(history.size(), entry_role::standing);
    // uid/tid/points -> indexes of standing entries of that kind, in listing order
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<std::size_t>> open;
    for (std::size_t i = 0; i < history.size(); ++i) {
        const completion_key& e = history[i];
        if (e.points == 0) continue;
        // With points 5, 5, -5 for one uid and tid, the third entry finds indexes 0 and 1 open
        // under 5: entry 1 becomes reversed and entry 0 stays standing.
        auto opposite = open.find({e.uid, e.tid, -e.points});
        if (opposite != open.end() && !opposite->second.empty()) {
            roles[opposite->second.back()] = entry_role::reversed;
            opposite->second.pop_back();
            roles[i] = entry_role::reversal;
            continue;
        }
        open[{e.uid, e.tid, e.points}].push_back(i);
    }
    return roles;
}

}  // namespace tally::admin
