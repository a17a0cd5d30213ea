#pragma once
// The session gate: a layer that lets a request through only with a live session. It stands after the
// two standing layers, before the route's handler, on the routes that need a login when sessions are
// on; it is never part of a chain when they are off. It is the one reader of a request's credentials
// (the session cookie, and on the JSON routes a script's API token, `Authorization: Bearer`) and asks
// accounts/ alone whether they name a live session or token; the session's start and end, which set
// and drop the cookie, are here too.
//
// A request without a live session (no cookie, or one that names no session that is live: unknown,
// expired, ended, malformed) is answered 401 with a refusal ("no-session") and the chain ends; when it
// carried a cookie, the reply also drops it. One whose API token is not live (unknown, revoked,
// expired, malformed, its user gone) is answered 401 "bad-token" with `WWW-Authenticate: Bearer
// error="invalid_token"` (RFC 6750), its cookie, if any, left alone. A request with a live one goes
// on with the user and its credential in its context. Every reply that passes the gate is marked
// Cache-Control: no-store, so that nothing of the ledger stays in a browser's cache after its user
// logged out; a session that the request renewed has its cookie sent again (a token never is).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/credential.hpp"
#include "accounts/device_store.hpp"
#include "accounts/session_store.hpp"
#include "http/request.hpp"
#include "shell/context.hpp"

namespace tally::shell {

// Which credentials a gate takes: the page's own routes a session's cookie alone (a token never logs
// in on the page), the JSON routes of the ledger an API token too.
enum class accepted { session, session_or_token };

// The credential that `req` presents: with tokens accepted, the token of an `Authorization: Bearer`
// field when there is one (a script's request says what it means, whatever cookie a client keeps);
// else its session cookie, of the name for how it came; nothing when it presents none.
std::optional<accounts::credential> presented_credential(const http::request& req, accepted which);

// Whether a request needs a session: the gate lets requests for which this gives false through
// untouched (a static mount whose other files are open).
using needs_session = std::function<bool(const context&)>;

// The gate, on `sessions`, which must outlive it. A store failure while looking the session up is
// raised (500).
handler make_session_gate(accounts::session_store& sessions, accepted which, needs_session applies = nullptr);

// The gate of a route whose handler checks the session in its own write (session_store::write_as),
// so that no read before the write contends with the writer's commits for the file: a request whose
// credential (a cookie, or an API token) cannot name a session or token is refused as by the gate,
// before its body is read; any other goes on with its credential in the context, the session not
// looked up yet, nothing set on the reply. The handler then settles its write with
// settle_session_write. `which` says which credentials count, as for the session gate.
handler make_write_gate(accepted which);

// After a write made as the request's session: refused with no_session_refusal, the request is
// answered as the gate answers one without a live session, and this gives false; otherwise (stored,
// refused by the write's own rule, or failed) the reply is marked no-store, a renewed session has its
// cookie sent again, and this gives true, for the handler to answer.
bool settle_session_write(context& c, const store::result<accounts::session_write>& done);

// The gate's answer to a request without a live session: 401 with the refusal "no-session", the
// cookie dropped when the request carried one, not to be cached; for `who`, an API token, 401 with
// the refusal "bad-token" and its WWW-Authenticate. The chain ends.
void refuse_without_session(context& c, const std::optional<accounts::credential>& who);

// The device token that `req` presents (its device cookie), as sent; nothing when it presents none.
std::optional<std::string_view> presented_device(const http::request& req);

// Starts a session for `uid` at the login that `c` serves and sets its cookie; the session that the
// request came with, if any, ends. The device's record joins the same write, and its cookie is set
// after the session's. A store failure is raised (500), and no cookie is set.
void start_session(context& c, accounts::session_store& sessions, std::int64_t uid, accounts::device_login device);
// The same for the user of a row that the login took from memory: false when that row is no longer
// the user's as the file has it, and then nothing is stored or set (session_store::start_if_unchanged).
bool start_session_if_unchanged(context& c, accounts::session_store& sessions, const accounts::user_as_read& as_read,
                                accounts::device_login device);

// Ends the session of the request, which the gate let through, and drops its cookie. When the session
// cannot be ended (a full disk), the cookie is dropped all the same, so this browser is logged out, and
// the request is answered 500 with a refusal ("session-not-ended") that says the session stays valid
// on the service; the store failure is then raised for its report.
void end_session(context& c, accounts::session_store& sessions);

// For a static mount: the requests for the files `names` ("/people.json", rooted in the mount's
// directory), however the path names them ("/x/../people.json", "//people.json"), by the cleaning
// that the file server applies before it opens a path.
needs_session files_named(std::vector<std::string> names);

}  // namespace tally::shell
