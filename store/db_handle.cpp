/*
 * Routes store operations either to pooled connections, for reads, or to the single writer, for
 * writes, after checking the driver name. Errors travel back as values, so each step returns early
 * with the error of the one before. The writer shares the pool and reports into `changes_`, whose
 * look_now() leads back to the writer through the callback set at construction.
 */
#include "store/db_handle.hpp"

#include "base/quote.hpp"
#include "store/bind.hpp"
#include "store/pool.hpp"
#include "store/sqlite_setup.hpp"
#include "store/statement_core.hpp"
#include "store/writer.hpp"

namespace tally::store {
namespace {

// SQLite is set up for the process before the store's first connection can be made.
std::shared_ptr<detail::pool> set_up_pool(std::string data_source, std::size_t max_idle) {
    detail::set_up_sqlite_once();
    return std::make_shared<detail::pool>(std::move(data_source), max_idle);
}

}  // namespace

// Members are built in their declared order, whatever this list says: the pool and `changes_`
// exist before the writer that takes them, and `data_source` is copied for the pool before
// `versions_`, the last member, moves it away.
db_handle::db_handle(std::string driver_name, std::string data_source, std::size_t max_idle)
    : driver_name_(std::move(driver_name)),
      pool_(set_up_pool(data_source, max_idle)),
      writer_(std::make_unique<detail::writer>(pool_, &changes_)),
      versions_(std::move(data_source)) {
    changes_.set_look([writer = writer_.get()] { writer->look(); });
}

// Defined here because the header only forward-declares the writer, and unique_ptr needs the
// complete type to delete it.
db_handle::~db_handle() = default;

std::optional<store_error> db_handle::unknown_driver() const {
    if (driver_name_ == "sqlite3") return std::nullopt;
    return own_error("sql: unknown driver " + base::quoted(driver_name_));
}

result<prepared_statement> db_handle::prepare(std::string_view sql) {
    if (auto error = unknown_driver()) return base::unexpected(std::move(*error));
    auto core = std::make_shared<detail::statement_core>();
    core->owner = pool_;
    core->sql.assign(sql);
    auto lent = pool_->borrow();
    if (!lent) return base::unexpected(std::move(lent.error()));
    // Only a failure matters here: compiling now makes a bad text fail in prepare() rather than at
    // its first run.
    if (auto form = detail::form_on(*core, lent->conn()); !form) return base::unexpected(std::move(form.error()));
    return prepared_statement(std::move(core));
}

result<result_set> db_handle::query(std::string_view sql, std::vector<argument> args) {
    if (auto error = unknown_driver()) return base::unexpected(std::move(*error));
    auto lent = pool_->borrow();
    if (!lent) return base::unexpected(std::move(lent.error()));
    auto form = lent->conn().form(sql);
    if (!form) return base::unexpected(std::move(form.error()));
    if (auto bound = detail::bind_arguments(lent->conn(), *form, args); !bound)
        return base::unexpected(std::move(bound.error()));
    // The loan moves into the result set along with the form, which belongs to that connection;
    // the early returns above give the connection back instead.
    return result_set(std::move(*lent), *form);
}

result<exec_result> db_handle::write(std::string_view sql, std::vector<argument> args) {
    if (auto error = unknown_driver()) return base::unexpected(std::move(*error));
    // The writer gets a span over this local, which stays alive until write() returns with the
    // outcome.
    const write_step one{std::string(sql), std::move(args)};
    auto done = writer_->write(std::span(&one, 1));
    if (!done) return base::unexpected(std::move(done.error()));
    return done->last;
}

result<write_outcome> db_handle::write_steps(std::vector<write_step> steps) {
    // The explicit span picks the other overload; passing `steps` itself would call this function
    // again without end.
    return write_steps(std::span<const write_step>(steps));
}

result<write_outcome> db_handle::write_steps(std::span<const write_step> steps) {
    if (auto error = unknown_driver()) return base::unexpected(std::move(*error));
    return writer_->write(steps);
}

std::optional<data_version> db_handle::version() {
    // every operation of an unknown driver fails: nothing read from it may be kept
    if (unknown_driver()) return std::nullopt;
    return versions_.read();
}

// The pool's open count already includes the writer's connection, so nothing is added; the idle
// connections and kept forms below need the writer's share added.
std::size_t db_handle::open_connections() const { return pool_->open_connections(); }
std::size_t db_handle::idle_connections() const { return pool_->idle_connections() + writer_->idle_connections(); }
std::size_t db_handle::kept_forms() const { return pool_->kept_forms() + writer_->idle_forms(); }
std::size_t db_handle::writes_waiting() const { return writer_->waiting(); }
std::uint64_t db_handle::write_batches() const { return writer_->batches(); }

}  // namespace tally::store
