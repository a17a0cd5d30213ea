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

#include "json/bind.hpp"
#include "shell/context.hpp"

namespace tally::shell {

// Gives true when the body bound.
template <json::record R>
bool bind_body(context& c, R& record) {
    http::request& req = c.request();
    auto bound = json::bind_pieces([&req] { return req.read_body_piece(); }, record);
    // a value followed by a broken chunk line is a request that never came in whole: the server
    // answers it with its own 400, and the handler must not act on it (a stored completion answered
    // 400 would be made again by a client that retries)
    const bool whole = req.discard_body();
    if (bound && whole) return true;
    c.abort_with_error(400, bound ? "the request body did not come in whole" : bound.error().text).kind =
        error_kind::binding;
    return false;
}

}  // namespace tally::shell
