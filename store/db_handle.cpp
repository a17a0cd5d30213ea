#include "store/db_handle.hpp"

#include <sqlite3.h>

#include "base/quote.hpp"
#include "store/bind.hpp"
#include "store/pool.hpp"
#include "store/statement_core.hpp"

namespace tally::store {

db_handle::db_handle(std::string driver_name, std::string data_source)
    : driver_name_(std::move(driver_name)), pool_(std::make_shared<detail::pool>(std::move(data_source))) {}

db_handle::~db_handle() = default;

std::optional<store_error> db_handle::unknown_driver() const {
    if (driver_name_ == "sqlite3") return std::nullopt;
    return own_error("sql: unknown driver " + base::quoted(driver_name_));
}

result<prepared_statement> db_handle::prepare(std::string_view sql) {
    if (auto error = unknown_driver()) return std::unexpected(std::move(*error));
    auto core = std::make_shared<detail::statement_core>();
    core->owner = pool_;
    core->sql.assign(sql);
    auto lent = pool_->borrow();
    if (!lent) return std::unexpected(std::move(lent.error()));
    if (auto form = detail::form_on(core, lent->shared_conn()); !form) return std::unexpected(std::move(form.error()));
    return prepared_statement(std::move(core));
}

result<result_set> db_handle::query(std::string_view sql, std::vector<argument> args) {
    if (auto error = unknown_driver()) return std::unexpected(std::move(*error));
    auto lent = pool_->borrow();
    if (!lent) return std::unexpected(std::move(lent.error()));
    sqlite3* db = lent->handle();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(failure_from(db, rc));
    if (statement == nullptr) return std::unexpected(own_error("sql: the statement text holds no statement"));
    if (auto bound = detail::bind_arguments(db, statement, args); !bound) {
        sqlite3_finalize(statement);
        return std::unexpected(std::move(bound.error()));
    }
    return result_set(std::move(*lent), statement, result_set::on_release::finalize);
}

std::size_t db_handle::open_connections() const { return pool_->open_connections(); }
std::size_t db_handle::idle_connections() const { return pool_->idle_connections(); }

}  // namespace tally::store
