#include "store/statement_core.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

#include "store/connection.hpp"
#include "store/pool.hpp"

namespace tally::store::detail {

store_error statement_closed() { return own_error("sql: statement is closed"); }

result<sqlite3_stmt*> form_on(const std::shared_ptr<statement_core>& core, const std::shared_ptr<connection>& conn) {
    {
        std::lock_guard lock(core->mutex);
        if (core->released) return std::unexpected(statement_closed());
        for (const auto& f : core->forms)
            if (f.connection_id == conn->id) return f.statement;
    }

    sqlite3_stmt* statement = nullptr;
    // the text is a std::string, so its terminator may be counted, which spares SQLite a copy
    const int rc = sqlite3_prepare_v2(conn->handle, core->sql.c_str(), static_cast<int>(core->sql.size() + 1),
                                      &statement, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(failure_from(conn->handle, rc));
    if (statement == nullptr) return std::unexpected(own_error("sql: the statement text holds no statement"));
    conn->forms.push_back({core, statement});

    std::lock_guard lock(core->mutex);
    if (core->released) {
        // released while this form was being made: nobody else knows of it
        finalize_form(*conn, statement);
        return std::unexpected(statement_closed());
    }
    core->forms.push_back({conn, conn->id, statement});
    return statement;
}

void release(statement_core& core) {
    std::vector<statement_core::form> forms;
    {
        std::lock_guard lock(core.mutex);
        if (core.released) return;
        core.released = true;
        forms.swap(core.forms);
    }
    for (auto& f : forms)
        if (auto conn = f.conn.lock()) core.owner->finalize_when_free(conn, f.statement);
}

void forget_connection(statement_core& core, std::uint64_t connection_id) {
    std::lock_guard lock(core.mutex);
    std::erase_if(core.forms, [connection_id](const statement_core::form& f) { return f.connection_id == connection_id; });
}

}  // namespace tally::store::detail
