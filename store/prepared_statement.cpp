#include "store/prepared_statement.hpp"

#include <sqlite3.h>

#include "store/bind.hpp"
#include "store/pool.hpp"
#include "store/statement_core.hpp"

namespace tally::store {
namespace {

bool is_closed(const std::shared_ptr<detail::statement_core>& core) {
    if (!core) return true;
    std::lock_guard lock(core->mutex);
    return core->released;
}

}  // namespace

prepared_statement& prepared_statement::operator=(prepared_statement&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
    }
    return *this;
}

result<exec_result> prepared_statement::execute(std::vector<argument> args) {
    if (is_closed(core_)) return std::unexpected(detail::statement_closed());
    auto lent = core_->owner->borrow();
    if (!lent) return std::unexpected(std::move(lent.error()));
    auto form = detail::form_on(core_, lent->shared_conn());
    if (!form) return std::unexpected(std::move(form.error()));
    sqlite3_stmt* statement = *form;
    sqlite3* db = lent->handle();

    if (auto bound = detail::bind_arguments(db, statement, args); !bound) return std::unexpected(std::move(bound.error()));
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW || rc == SQLITE_OK) {
        exec_result outcome{sqlite3_changes(db), sqlite3_last_insert_rowid(db)};
        // a statement left on a row would hold a read of the file while its connection sits idle
        sqlite3_reset(statement);
        return outcome;
    }
    store_error error = failure_from(db, rc);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return std::unexpected(std::move(error));
}

single_row prepared_statement::query_row(std::vector<argument> args) {
    if (is_closed(core_)) return single_row(detail::statement_closed());
    auto lent = core_->owner->borrow();
    if (!lent) return single_row(std::move(lent.error()));
    auto form = detail::form_on(core_, lent->shared_conn());
    if (!form) return single_row(std::move(form.error()));
    if (auto bound = detail::bind_arguments(lent->handle(), *form, args); !bound)
        return single_row(std::move(bound.error()));
    return single_row(result_set(std::move(*lent), *form, result_set::on_release::reset));
}

void prepared_statement::release() {
    if (core_) detail::release(*core_);
}

}  // namespace tally::store
