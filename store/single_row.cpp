/*
 * Settles a single-row query in one read: the kept failure comes first, then the walk's, then a
 * missing row, then conversion.
 */
#include "store/single_row.hpp"

namespace tally::store {

result<void> single_row::read(std::span<const destination> dests) {
    if (kept_) return base::unexpected(*kept_);
    if (!rows_.next()) {
        if (rows_.failure()) return base::unexpected(*rows_.failure());
        return base::unexpected(own_error(std::string(no_rows_text)));
    }
    result<void> outcome = rows_.read(dests);
    rows_.release();
    return outcome;
}

}  // namespace tally::store
