#pragma once
// What the two listings and the two inserts share: walking a whole table into a list of records, and
// one insert answered 200 or 304.

#include <optional>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "store/db_handle.hpp"

namespace tally {

// Reads every row of `sql` into records by `read_row`. A row that cannot be read answers 404 with the
// bare list read before it (null when it is the first). A walk that the store ends with an error (a
// locked database, an I/O error) is a failure, not the end of the table: answering 200 would hide rows.
// Otherwise 200 with the list wrapped by `wrap`.
template <class Record, class ReadRow, class Wrap>
void list_table(shell::context& c, store::db_handle& db, std::string_view sql, ReadRow read_row, Wrap wrap) {
    auto rows = db.query(sql);
    if (!rows) throw shell::raised(rows.error());
    std::optional<std::vector<Record>> list;
    while (rows->next()) {
        Record r;
        if (!read_row(*rows, r)) {
            rows->release();
            shell::json_reply(c, 404, list);
            return;
        }
        if (!list) list.emplace();
        list->push_back(std::move(r));
    }
    if (const auto& failure = rows->failure()) throw shell::raised(*failure);
    shell::json_reply(c, 200, wrap(std::move(list)));
}

// An insert goes through the store's writer, which commits it together with the others that arrive
// meanwhile and answers once it is committed; a stored one is noted as a change to `changed` (the
// store's data_changes tables) before the reply. Both ways it can fail (the text does not prepare, or
// the row is not stored) answer 304 with no body.
template <class Record>
void insert_row(shell::context& c, store::db_handle& db, std::string_view sql, std::vector<store::argument> args,
                const Record& echo, unsigned changed) {
    auto done = db.write(sql, std::move(args));
    if (done) db.changes().note(changed);
    shell::json_reply(c, done ? 200 : 304, echo);
}

}  // namespace tally
