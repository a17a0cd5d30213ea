/*
 * Runs a shared statement core on borrowed connections: each use borrows one, asks it for its form
 * of the SQL text, then binds the arguments. execute() steps at once and gives the connection back
 * as it returns; query_row() hands the lease to a result set, which steps when the row is read.
 */
#include "store/prepared_statement.hpp"

#include <sqlite3.h>

#include "store/bind.hpp"
#include "store/pool.hpp"
#include "store/statement_core.hpp"

namespace tally::store {
namespace {

// A moved-from statement has no core and counts as closed.
bool is_closed(const std::shared_ptr<detail::statement_core>& core) { return !core || core->released.load(); }

}  // namespace

prepared_statement& prepared_statement::operator=(prepared_statement&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
    }
    return *this;
}

result<exec_result> prepared_statement::execute(std::vector<argument> args) {
    if (is_closed(core_)) return base::unexpected(detail::statement_closed());
    auto lent = core_->owner->borrow();
    if (!lent) return base::unexpected(std::move(lent.error()));
    // Looks at the released flag again, since another thread may release between the check above
    // and here.
    auto form = detail::form_on(*core_, lent->conn());
    if (!form) return base::unexpected(std::move(form.error()));
    return detail::step_once(lent->conn(), *form, args);
}

single_row prepared_statement::query_row(std::vector<argument> args) {
    if (is_closed(core_)) return single_row(detail::statement_closed());
    auto lent = core_->owner->borrow();
    if (!lent) return single_row(std::move(lent.error()));
    auto form = detail::form_on(*core_, lent->conn());
    if (!form) return single_row(std::move(form.error()));
    if (auto bound = detail::bind_arguments(lent->conn(), *form, args); !bound)
        return single_row(std::move(bound.error()));
    return single_row(result_set(std::move(*lent), *form));
}

void prepared_statement::release() {
    if (core_) core_->released.store(true);
}

}  // namespace tally::store
