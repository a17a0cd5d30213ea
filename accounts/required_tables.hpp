#pragma once
// The tables that the service needs with sessions on, beyond the ledger's own. The service makes no
// table: tally-admin's schema steps do (`init`, `upgrade`); so the start checks that each of them can
// be read, and stops with a line naming the first one that cannot. A table that sessions come to need
// joins the list in required_tables.cpp.

#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "store/db_handle.hpp"

namespace tally::accounts {

struct required_table {
    std::string_view name;
    std::string_view probe;  // a query that reads no row, but needs every column the service uses
};

// The tables, in the order the start checks them; tally-admin check reads the same list.
std::span<const required_table> required_tables();

struct missing_table {
    std::string table;          // "sessions"
    store::store_error error;   // why it cannot be read: "no such table: sessions", ...
};

// Reads each needed table once, with every column the service uses.
base::expected<void, missing_table> check_required_tables(store::db_handle& db);

}  // namespace tally::accounts
