#pragma once
// What the two listings and the two inserts share: walking a whole table into a list of records, a
// listing answered from its kept reply while the file is unchanged, and one insert answered 200 or 304.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.hpp"
#include "main/kept_reply.hpp"
#include "shell/context.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "store/db_handle.hpp"

namespace tally {

// A listing's reply: its status and its JSON text.
struct listing_reply {
    int status = 200;
    std::string text;
};

// Reads every row of `sql` into records by `read_row`. A row that cannot be read answers 404 with the
// bare list read before it (null when it is the first). A walk that the store ends with an error (a
// locked database, an I/O error) is a failure, not the end of the table: answering 200 would hide rows.
// Otherwise 200 with the list wrapped by `wrap`. A query the store refuses, and such a walk, are raised.
template <class Record, class ReadRow, class Wrap>
listing_reply read_listing(store::db_handle& db, std::string_view sql, ReadRow read_row, Wrap wrap) {
    auto rows = db.query(sql);
    if (!rows) throw shell::raised(rows.error());
    std::optional<std::vector<Record>> list;
    while (rows->next()) {
        Record r;
        if (!read_row(*rows, r)) {
            rows->release();
            return {404, json::to_indented(list)};
        }
        if (!list) list.emplace();
        list->push_back(std::move(r));
    }
    if (const auto& failure = rows->failure()) throw shell::raised(*failure);
    return {200, json::to_indented(wrap(std::move(list)))};
}

// Answers a listing: from `kept` when the file is at the version its reply was read at, else from
// `read` (a listing_reply(), which may raise), keeping a 200 that was read between two equal versions.
template <class Read>
void answer_listing(shell::context& c, store::db_handle& db, kept_reply& kept, Read read) {
    const std::optional<store::data_version> before = c.data_version(db);
    if (before) {
        if (std::shared_ptr<const kept_text> text = kept.at(*before)) {
            send_kept(c, *text);
            return;
        }
    }
    listing_reply fresh = read();
    auto text = std::make_shared<const kept_text>(kept_text{std::move(fresh.text), {}});
    if (fresh.status == 200 && before && text->text.size() <= kept.bound() && db.version() == before) kept.keep(*before, text);
    shell::write_json_text(c, fresh.status, text->text);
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
