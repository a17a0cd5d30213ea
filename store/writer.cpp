#include "store/writer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/metrics.hpp"
#include "store/bind.hpp"
#include "store/connection.hpp"
#include "store/pool.hpp"

namespace tally::store::detail {

struct writer::pending {
    enum class state { queued, leading, done };

    explicit pending(std::span<const write_step> what) : steps(what) {}

    std::span<const write_step> steps;  // none: a look at data_version
    std::optional<result<write_outcome>> outcome;  // set by the leader of its batch
    state now = state::queued;
    std::condition_variable wake;
};

namespace {

constexpr std::string_view begin_text = "BEGIN IMMEDIATE";
constexpr std::string_view savepoint_text = "SAVEPOINT one_write";
constexpr std::string_view release_text = "RELEASE one_write";
constexpr std::string_view undo_text = "ROLLBACK TO one_write";
constexpr std::string_view commit_text = "COMMIT";
constexpr std::string_view rollback_text = "ROLLBACK";
constexpr std::string_view data_version_text = "PRAGMA data_version";

// Runs one of the writer's own statements (a kept form, like any other text).
result<void> run(connection& conn, std::string_view sql) {
    auto form = conn.form(sql);
    if (!form) return base::unexpected(std::move(form.error()));
    if (auto done = step_once(conn, *form, {}); !done) return base::unexpected(std::move(done.error()));
    return {};
}

bool in_transaction(connection& conn) { return sqlite3_get_autocommit(conn.handle()) == 0; }

// Runs a check step: the text of its first row's first column, or nothing when it yields no row or
// NULL there. The statement is reset either way.
result<std::optional<std::string>> run_check(connection& conn, sqlite3_stmt* statement, std::span<const argument> args) {
    if (auto bound = bind_arguments(conn, statement, args); !bound) return base::unexpected(std::move(bound.error()));
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(statement);
        return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
        store_error error = conn.failure(rc);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return base::unexpected(std::move(error));
    }
    std::optional<std::string> refusal;
    if (sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        refusal.emplace(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))) : "");
    }
    sqlite3_reset(statement);
    return refusal;
}

}  // namespace

result<write_outcome> writer::run_steps(connection& conn, const pending& p, std::span<sqlite3_stmt* const> forms) {
    write_outcome outcome;
    for (std::size_t i = 0; i < p.steps.size(); ++i) {
        const write_step& step = p.steps[i];
        if (step.check) {
            auto refused = run_check(conn, forms[i], step.args);
            if (!refused) return base::unexpected(std::move(refused.error()));
            if (*refused) return write_outcome{std::move(*refused), {}};
            continue;
        }
        auto done = step_once(conn, forms[i], step.args);
        if (!done) return base::unexpected(std::move(done.error()));
        outcome.last = *done;
    }
    return outcome;
}

writer::~writer() = default;

result<write_outcome> writer::write(std::span<const write_step> steps) {
    result<write_outcome> outcome = join_batch(steps);
    if (!outcome) report_failure(steps, outcome.error());
    return outcome;
}

void writer::look() { (void)join_batch({}); }

result<connection*> writer::own_connection() {
    // a restore by `mv new.db data.db` leaves a connection on the old, unlinked file
    if (own_ && own_->conn().file_has_moved()) give_back_own();
    if (!own_) {
        auto lent = pool_->borrow();
        if (!lent) return base::unexpected(std::move(lent.error()));
        own_.emplace(std::move(*lent));
        seen_version_.reset();
        // what happened between the connection before and this one cannot be told
        if (had_own_ && changes_) changes_->note_other_commit();
        had_own_ = true;
    }
    return &own_->conn();
}

void writer::give_back_own() {
    if (!own_) return;
    own_->give_back();
    own_.reset();
}

void writer::look_at_version(connection& conn) {
    auto form = conn.form(data_version_text);
    if (!form) return;
    // a lock that another process holds past the busy timeout: the next look sees what it did
    if (sqlite3_step(*form) != SQLITE_ROW) {
        sqlite3_reset(*form);
        return;
    }
    const std::int64_t version = sqlite3_column_int64(*form, 0);
    sqlite3_reset(*form);
    if (seen_version_ && *seen_version_ != version && changes_) changes_->note_other_commit();
    seen_version_ = version;
}

result<write_outcome> writer::join_batch(std::span<const write_step> steps) {
    pending me(steps);
    std::unique_lock lock(mutex_);
    queue_.push_back(&me);
    if (leading_) {
        me.wake.wait(lock, [&] { return me.now != pending::state::queued; });
        if (me.now == pending::state::done) return std::move(*me.outcome);
    } else {
        leading_ = true;
    }

    // This thread leads: it is first in the queue, and runs it (up to max_batch) as one batch.
    const auto taken = static_cast<std::ptrdiff_t>(std::min(queue_.size(), max_batch));
    std::vector<pending*> batch(queue_.begin(), queue_.begin() + taken);
    queue_.erase(queue_.begin(), queue_.begin() + taken);
    ++batches_;
    parked_ = 0;
    lock.unlock();
    base::metrics::write_batch_sizes.observe(batch.size());
    try {
        run_batch(batch);
    } catch (...) {
        // out of memory: answered, not left waiting
        for (pending* p : batch)
            if (!p->outcome) p->outcome = base::unexpected(own_error("sql: the write was abandoned (out of memory)"));
    }
    lock.lock();
    parked_ = own_ ? 1 : 0;
    parked_forms_ = own_ ? own_->conn().kept_forms() : 0;
    // notified under the lock: a follower cannot return (and destroy its `pending`) before it is
    for (pending* p : batch) {
        p->now = pending::state::done;
        if (p != &me) p->wake.notify_one();
    }
    if (queue_.empty()) {
        leading_ = false;
    } else {
        queue_.front()->now = pending::state::leading;
        queue_.front()->wake.notify_one();
    }
    return std::move(*me.outcome);
}

void writer::report_failure(std::span<const write_step> steps, const store_error& error) {
    base::metrics::writes_failed.add();
    const std::uint64_t failures = failure_lines_.pass();
    if (failures == 0) return;
    // the statements that write, not the checks that guard them
    std::string line = "store: write failed: " + error.text + ", in ";
    bool first = true;
    for (const write_step& step : steps) {
        if (step.check) continue;
        if (!first) line += "; ";
        line += step.sql;
        first = false;
    }
    if (failures > 1) line += "; " + std::to_string(failures) + " failed writes since the last report";
    base::log_error(line);
}

void writer::run_batch(std::span<pending* const> batch) {
    auto own = own_connection();
    if (!own) {
        for (pending* p : batch) p->outcome = base::unexpected(own.error());
        return;
    }
    connection& conn = **own;
    std::vector<pending*> todo;
    for (pending* p : batch) {
        if (p->steps.empty()) {
            p->outcome = write_outcome{};  // a look, answered by the batch's
        } else {
            todo.push_back(p);
        }
    }
    if (todo.empty()) {
        look_at_version(conn);
    } else {
        run_writes(conn, std::move(todo));
    }
    if (!conn.worth_keeping()) give_back_own();
}

void writer::run_writes(connection& conn, std::vector<pending*> todo) {
    // Answers every write of `todo` not answered yet with `error`, after undoing the transaction.
    auto fail_rest = [&](const store_error& error) {
        if (in_transaction(conn)) (void)run(conn, rollback_text);
        for (pending* p : todo)
            if (!p->outcome) p->outcome = base::unexpected(error);
    };

    while (!todo.empty()) {
        if (auto begun = run(conn, begin_text); !begun) {
            fail_rest(begun.error());
            return;
        }
        // the write lock is held: whatever another process committed is before this transaction
        look_at_version(conn);
        // stored or refused, answered once the commit returned: a refusal rests on what the batch
        // stored before it, so it too must wait to see that stand
        std::vector<std::optional<write_outcome>> held(todo.size());
        std::vector<sqlite3_stmt*> forms;
        bool transaction_ended = false;
        for (std::size_t i = 0; i < todo.size() && !transaction_ended; ++i) {
            pending& p = *todo[i];
            // prepared first, so a text that does not prepare needs no savepoint
            forms.clear();
            for (const write_step& step : p.steps) {
                auto form = conn.form(step.sql);
                if (!form) {
                    p.outcome = base::unexpected(std::move(form.error()));
                    break;
                }
                forms.push_back(*form);
            }
            if (p.outcome) {
                transaction_ended = !in_transaction(conn);
                continue;
            }
            if (auto saved = run(conn, savepoint_text); !saved) {
                fail_rest(saved.error());
                return;
            }
            auto done = run_steps(conn, p, forms);
            if (done && !done->refusal) {
                if (auto released = run(conn, release_text); !released) {
                    fail_rest(released.error());
                    return;
                }
                held[i] = std::move(*done);
                continue;
            }
            if (done) {
                // refused: whatever the steps before the check did goes with the savepoint
                auto undone = run(conn, undo_text);
                if (undone) undone = run(conn, release_text);
                if (!undone) {
                    fail_rest(undone.error());
                    return;
                }
                held[i] = std::move(*done);
                continue;
            }
            p.outcome = base::unexpected(std::move(done.error()));
            if (!in_transaction(conn)) {
                // the failure rolled back the whole transaction, the writes before it too
                transaction_ended = true;
                continue;
            }
            auto undone = run(conn, undo_text);
            if (undone) undone = run(conn, release_text);
            if (!undone) {
                fail_rest(undone.error());
                return;
            }
        }
        if (transaction_ended) {
            // again without the writes answered already: nothing of this transaction was kept
            std::erase_if(todo, [](pending* p) { return p->outcome.has_value(); });
            continue;
        }
        if (std::none_of(held.begin(), held.end(), [](const auto& one) { return one && !one->refusal; })) {
            // nothing to keep: a commit would still write a header into an empty file (one that the
            // service made by opening a missing database), and the file must stay as it was; a
            // refusal then rests on what was committed before the batch
            (void)run(conn, rollback_text);
            for (std::size_t i = 0; i < todo.size(); ++i)
                if (held[i]) todo[i]->outcome = std::move(*held[i]);
            return;
        }
        if (auto committed = run(conn, commit_text); !committed) {
            // a COMMIT that fails with SQLITE_BUSY leaves the transaction open
            fail_rest(committed.error());
            return;
        }
        if (changes_) changes_->note_own_commit();
        for (std::size_t i = 0; i < todo.size(); ++i)
            if (held[i]) todo[i]->outcome = std::move(*held[i]);
        return;
    }
}

std::size_t writer::waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t queued = 0;
    for (const pending* p : queue_)
        if (p->now == pending::state::queued) ++queued;
    return queued;
}

std::uint64_t writer::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

std::size_t writer::idle_connections() const {
    std::lock_guard lock(mutex_);
    return parked_;
}

std::size_t writer::idle_forms() const {
    std::lock_guard lock(mutex_);
    return parked_ ? parked_forms_ : 0;
}

}  // namespace tally::store::detail
