/*
 * Gives a connection's form of a shared statement, refusing once it is released; a release after
 * the check does not stop that use.
 */
#include "store/statement_core.hpp"

#include "store/connection.hpp"

namespace tally::store::detail {

store_error statement_closed() { return own_error("sql: statement is closed"); }

result<sqlite3_stmt*> form_on(const statement_core& core, connection& conn) {
    if (core.released.load()) return base::unexpected(statement_closed());
    return conn.form(core.sql);
}

}  // namespace tally::store::detail
