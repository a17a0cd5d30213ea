#pragma once
// Body binding: the request body decoded as JSON into a handler's record. A body that does not bind
// commits 400 at once and aborts the chain; the handler's own code goes on and answers with the record
// as decoding left it. The decoder's error is attached but kept from the log and the peer.

#include "json/bind.hpp"
#include "shell/context.hpp"

namespace tally::shell {

// Gives true when the body bound.
template <json::record R>
bool bind_body(context& c, R& record) {
    auto bound = json::bind(c.request().body(), record);
    if (bound) return true;
    c.abort_with_error(400, bound.error().text).kind = error_kind::binding;
    return false;
}

}  // namespace tally::shell
