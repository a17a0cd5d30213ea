/*
 * Runs a query expected to give one integer column; the rows release themselves on every return.
 */
#include "store/single_integer.hpp"

#include <utility>

namespace tally::store {

result<std::int64_t> single_integer(db_handle& db, std::string_view sql, std::vector<argument> args) {
    auto rows = db.query(sql, std::move(args));
    if (!rows) return base::unexpected(std::move(rows.error()));
    std::int64_t n = 0;
    // False means either no row or a failed fetch; only failure() tells a 0 from an error.
    if (!rows->next()) {
        if (const auto& failure = rows->failure()) return base::unexpected(*failure);
        return n;
    }
    if (auto read = rows->read_into(n); !read) return base::unexpected(std::move(read.error()));
    return n;
}

}  // namespace tally::store
