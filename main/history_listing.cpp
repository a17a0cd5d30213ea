#include "main/history_listing.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/free_memory.hpp"
#include "json/list_text.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"

namespace tally {
namespace {

// The rows as "SELECT * FROM history" yields them, each after its row id.
constexpr std::string_view walk_sql = "SELECT _rowid_, * FROM history";
// The rows after ?1 up to ?2, in row id order: a piece's worth is read, then the statement is let go.
constexpr std::string_view range_sql = "SELECT _rowid_, * FROM history WHERE _rowid_ > ?1 AND _rowid_ <= ?2 ORDER BY _rowid_";
constexpr std::string_view listing_sql = "SELECT * FROM history";

// A row read sets every member, so one record serves the whole walk (its text keeps its room); a row
// that cannot be read is never listed.
bool read_row(const store::result_set& rows, std::int64_t& rowid, historyData& h) {
    return rows.read_into(rowid, h.UID, h.TID, h.Time, h.PointsGained).has_value();
}

// What the first walk found.
struct first_walk {
    bool in_rowid_order = true;  // false: the walk stopped, and the history is listed the old way
    bool unreadable_row = false; // the walk stopped at a row that cannot be read
    std::uint64_t rows = 0;      // readable rows, up to the end or the unreadable one
    std::int64_t last_rowid = 0; // of the last readable row
    std::int64_t text_upto = 0;  // of the last row in the text
};

// Copies `piece` into `copy`, if there is one, while the whole stays within its bound; `last` for the
// piece that ends the reply.
void copy_piece(sent_text* copy, std::string_view piece, bool last) {
    if (!copy || copy->bound == 0) return;
    if (copy->text.size() + piece.size() > copy->bound) {
        copy->bound = 0;  // over the bound: nothing more is copied
        std::string().swap(copy->text);
        copy->pieces.clear();
        return;
    }
    copy->text += piece;
    if (!last) copy->pieces.push_back(piece.size());
}

// Sends the rows of `form` after `after` up to `upto`, a piece at a time, until `want` rows are in
// it; `text` holds what is not sent yet. Then the end of the value. Copies what it sends into `copy`
// when there is one; true once every row was read and the last piece is on its way.
bool send_in_pieces(shell::json_pieces& out, store::db_handle& db, json::list_text<historyData>& form, std::string& text,
                    std::int64_t after, std::int64_t upto, std::uint64_t want, std::size_t piece_bytes,
                    sent_text* copy = nullptr) {
    while (form.count() < want) {
        if (text.size() >= piece_bytes) {
            copy_piece(copy, text, false);
            if (!out.write(text)) return false;  // the peer went away, or took nothing for too long
            text.clear();
        }
        auto rows = db.query(range_sql, {after, upto});
        if (!rows) {
            out.abandon("the history could not be read again: " + rows.error().text);
            throw shell::raised(rows.error());
        }
        bool ended = false;
        historyData h;
        std::int64_t rowid = 0;
        while (text.size() < piece_bytes && form.count() < want) {
            if (!rows->next()) {
                ended = true;
                break;
            }
            if (!read_row(*rows, rowid, h)) {
                rows->release();
                out.abandon("the history changed while it was sent: a row can no longer be read");
                return false;
            }
            form.add(h, text);
            after = rowid;
        }
        if (ended && rows->failure()) {
            const store::store_error failure = *rows->failure();
            out.abandon("the history could not be read again: " + failure.text);
            throw shell::raised(failure);
        }
        rows->release();
        if (ended && form.count() < want) {
            out.abandon("the history changed while it was sent: rows went missing");
            return false;
        }
    }
    form.finish(text);
    copy_piece(copy, text, true);
    out.finish(text);
    return true;
}

}  // namespace

void list_history_in_pieces(shell::context& c, store::db_handle& db, std::size_t piece_bytes, sent_text* copy) {
    first_walk walk;
    auto form = json::list_text<historyData>::held_by<historyArray>();
    std::string text;
    text.reserve(piece_bytes + 16 * 1024);
    {
        auto rows = db.query(walk_sql);
        if (rows) {
            historyData h;
            std::int64_t rowid = 0;
            while (rows->next()) {
                if (!read_row(*rows, rowid, h)) {
                    walk.unreadable_row = true;
                    break;
                }
                if (walk.rows > 0 && rowid <= walk.last_rowid) {
                    walk.in_rowid_order = false;
                    break;
                }
                if (text.size() < piece_bytes) {
                    form.add(h, text);
                    walk.text_upto = rowid;
                }
                ++walk.rows;
                walk.last_rowid = rowid;
            }
            if (walk.in_rowid_order && !walk.unreadable_row) {
                if (const auto& failure = rows->failure()) throw shell::raised(*failure);
            }
        } else {
            walk.in_rowid_order = false;  // no row ids (a view, a table without them), or no table
        }
    }
    if (!walk.in_rowid_order) {
        // the listing as it always was, whole in memory; it raises the store's refusal of a missing table
        listing_reply whole = read_listing<historyData>(db, listing_sql, [](const store::result_set& rows, historyData& h) {
            return rows.read_into(h.UID, h.TID, h.Time, h.PointsGained);
        }, [](std::optional<std::vector<historyData>> history) { return historyArray{std::move(history)}; });
        shell::write_json_text(c, whole.status, whole.text);
        if (copy && whole.status == 200 && whole.text.size() <= copy->bound) {
            copy->text = std::move(whole.text);
            copy->whole = true;
        }
        return;
    }
    if (walk.unreadable_row) {
        // the bare list of the rows before it, read again in that form
        json::list_text<historyData> bare;
        std::string bare_text;
        bare_text.reserve(piece_bytes + 16 * 1024);
        shell::json_pieces out(c, 404);
        send_in_pieces(out, db, bare, bare_text, std::numeric_limits<std::int64_t>::min(), walk.last_rowid, walk.rows,
                       piece_bytes);
        if (form.count() < walk.rows) base::return_free_memory_soon();  // as below
        return;
    }
    const bool long_history = form.count() < walk.rows;
    shell::json_pieces out(c, 200);
    const bool sent = send_in_pieces(out, db, form, text, walk.text_upto, walk.last_rowid, walk.rows, piece_bytes, copy);
    if (copy) copy->whole = sent && copy->bound != 0;
    // a burst of long listings leaves their pieces and page caches free in many threads' arenas
    if (long_history) base::return_free_memory_soon();
}

}  // namespace tally
