#pragma once
// The session gate: a layer that lets a request through only with a live session. It stands after the
// two standing layers, before the route's handler, on the routes that need a login when sessions are
// on; it is never part of a chain when they are off.
//
// A request without a live session (no cookie, or one that names no session that is live: unknown,
// expired, ended, malformed) is answered 401 with a refusal ("no-session") and the chain ends; when it
// carried a cookie, the reply also drops it. A request with one goes on with the session's user in its
// context. Every reply that passes the gate is marked Cache-Control: no-store, so that nothing of the
// ledger stays in a browser's cache after its user logged out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace tally::shell {

struct live_session {
    session_user user;
    // Set when the session's life was just extended: the cookie is sent again with this Max-Age.
    std::optional<std::int64_t> renewed_max_age;
};

// Finds the live session whose cookie value is `token`, as the browser sent it. May raise (a store
// failure); is called on the request's thread.
using find_session = std::function<std::optional<live_session>(std::string_view token)>;

// Whether a request needs a session: the gate lets requests for which this gives false through
// untouched (a static mount whose other files are open).
using needs_session = std::function<bool(const context&)>;

handler make_session_gate(find_session find, needs_session applies = nullptr);

// The gate's answer to a request without a live session, for a handler that finds out itself (one
// that checks the session in the same write as what it stores): 401 with the refusal "no-session",
// the cookie dropped when the request carried one, not to be cached; the chain ends.
void refuse_without_session(context& c);

// For a static mount: the requests for the files `names` ("/people.json", rooted in the mount's
// directory), however the path names them ("/x/../people.json", "//people.json"), by the cleaning
// that the file server applies before it opens a path.
needs_session files_named(std::vector<std::string> names);

}  // namespace tally::shell
