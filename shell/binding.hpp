#pragma once
// Body binding: the request body decoded as JSON into a handler's record. A body that does not bind
// commits 400 at once and aborts the chain; the handler's own code goes on and answers with the record
// as decoding left it. The decoder's error is attached but kept from the log and the peer.
//
// The body is read piece by piece only as far as its first value reaches, so that a request holds
// the value and a piece, never the whole body; the rest is then read and thrown away as it arrives,
// before binding returns; a body that does not come in whole does not bind. The handler thus acts
// only on a request that has come in full, and its reply follows the body's last byte, as for any
// body a handler leaves unread: the peer is never answered (nor reset) while it is still sending, and
// a malformed chunked body can still be answered 400.
//
// A body may hold at most max_body_size bytes. A larger one is the server's to answer: 413 before any
// of it is read when its length is declared, and as soon as its chunks come to more otherwise; the
// connection then closes, and the handler is abandoned with an empty raised failure (no report), so
// that the request is logged with 413. So a request never holds more than a small multiple of the
// bound, whatever its body. A body that pauses longer than the server waits between its bytes is
// the server's to answer too (408), and its request is abandoned and logged the same way.

#include <cstdint>

#include "json/bind.hpp"
#include "shell/context.hpp"
#include "shell/raised.hpp"

namespace tally::shell {

// The bound of a request's head, 1 MiB, bounds its JSON body too.
inline constexpr std::uint64_t max_body_size = 1048576;

// Gives true when the body bound, false when it did not; raises an empty failure when the server
// answered for it (too large, or too slow).
template <json::record R>
bool bind_body(context& c, R& record) {
    http::request& req = c.request();
    if (req.limit_body(max_body_size)) {
        auto bound = json::bind_pieces([&req] { return req.read_body_piece(); }, record);
        // a value followed by a broken chunk line is a request that never came in whole: the server
        // answers it with its own 400, and the handler must not act on it (a stored completion
        // answered 400 would be made again by a client that retries)
        const bool whole = req.discard_body();
        if (bound && whole) return true;
        if (!req.body_refused_with()) {
            c.abort_with_error(400, bound ? "the request body did not come in whole" : bound.error().text).kind =
                error_kind::binding;
            return false;
        }
    }
    c.set_status(req.body_refused_with() ? req.body_refused_with() : 413);
    throw raised();
}

}  // namespace tally::shell
