#pragma once
// The one integer that a count or a total gives, as the health routes and the store's counters read it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/db_handle.hpp"

namespace tally::store {

// The first column of the first row that `sql` gives, read as an integer; 0 when it gives no row.
// The query's failure, the walk's or the read's comes back as the error.
result<std::int64_t> single_integer(db_handle& db, std::string_view sql, std::vector<argument> args = {});

}  // namespace tally::store
