#pragma once
// GET /getHistory's reply, written in pieces: a long history costs its connection one piece of its
// text (about piece_bytes), not the whole of it, and no statement is held while a piece waits for a
// peer that reads slowly (the file is in rollback-journal mode: an open read would hold off every
// writer meanwhile).
//
// The bytes of the body are those of the listing read at once: 200 with the historyArray of every
// row, or 404 with the bare list of the rows before the first that cannot be read (null when it is the
// first). The status must be known before the first byte goes out, so a first walk reads every row
// (and keeps the text of the first piece); the rows after that piece are read again by their row ids,
// a piece at a time, up to the last row of the first walk, so that the reply holds the history as it
// stood then. A history that fits in one piece goes out in one write, as it always has.
//
// When the rows read again are not those of the first walk (a row became unreadable, or went
// missing: another writer of the file changed the history, which the service never does) the reply
// is cut short on the wire (the connection closes without the end of the body) and the log line says
// why: a client sees a failed request, never a whole reply that is wrong. A store error on the way is
// raised as it would be before the reply began (the recovery report), and cuts the reply too.
// A table whose rows do not come in row id order (or that has no row ids) is listed whole in memory,
// as before.
//
// For a caller that keeps the reply (main/kept_reply): the text of a whole 200 reply, copied as it
// is made, up to a bound.

#include <cstddef>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "store/db_handle.hpp"

namespace tally {

inline constexpr std::size_t history_piece_bytes = 512 * 1024;

// What a listing sent: `whole` when it was a 200 whose every row was read and whose text, in `text`,
// came to no more than `bound` bytes; else `text` is empty.
struct sent_text {
    std::size_t bound = 0;
    std::string text;
    std::vector<std::size_t> pieces;  // the lengths of the pieces sent before the last
    bool whole = false;
};

// Answers GET /getHistory; with `copy`, copies the reply's text into it as above.
void list_history_in_pieces(shell::context& c, store::db_handle& db, std::size_t piece_bytes = history_piece_bytes,
                            sent_text* copy = nullptr);

}  // namespace tally
