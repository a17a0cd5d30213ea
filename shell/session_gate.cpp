/*
 * Turns the credential a request presents into a user in its context, or into a 401. The session
 * gate looks the credential up before the handler runs; the write gate only checks that it could
 * name a session, and settle_session_write finishes the job once the handler's write has returned.
 * Starting a session sets the session and device cookies after the store has accepted it. Store
 * failures are thrown as raised, apart from a failed write, which is left for the handler to
 * answer.
 */
#include "shell/session_gate.hpp"

#include <algorithm>
#include <utility>

#include "http/path_clean.hpp"
#include "shell/bearer_token.hpp"
#include "shell/raised.hpp"
#include "shell/refusal.hpp"
#include "shell/session_cookie.hpp"

namespace tally::shell {

namespace {

void pass(context& c, const accounts::credential& who, std::optional<std::int64_t> renewed_for) {
    c.writer().header().set("Cache-Control", "no-store");
    if (renewed_for) set_session_cookie(c, who.token, *renewed_for);
}

}  // namespace

// A bearer token, where accepted, decides alone: if it turns out dead, the cookie is not tried in
// its place. The credential holds its own copy of the value.
std::optional<accounts::credential> presented_credential(const http::request& req, accepted which) {
    if (which == accepted::session_or_token)
        if (std::optional<std::string_view> token = bearer_token(req))
            return accounts::credential{accounts::credential::kind::api_token, std::string(*token)};
    if (std::optional<std::string_view> token = session_cookie(req))
        return accounts::credential{accounts::credential::kind::session_cookie, std::string(*token)};
    return std::nullopt;
}

void refuse_without_session(context& c, const std::optional<accounts::credential>& who) {
    c.writer().header().set("Cache-Control", "no-store");
    if (who && who->is_api_token()) {
        c.writer().header().set("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        refuse(c, 401, "bad-token", "This token is unknown, revoked or expired.");
        return;
    }
    if (session_cookie(c.request())) drop_session_cookie(c);
    refuse(c, 401, "no-session", "Log in first: this request needs a session.");
}

handler make_session_gate(accounts::session_store& sessions, accepted which, needs_session applies) {
    return [&sessions, which, applies = std::move(applies)](context& c) {
        // An empty `applies` gates every request. Returning here without a refusal lets the chain
        // go on.
        if (applies && !applies(c)) return;
        std::optional<accounts::credential> who = presented_credential(c.request(), which);
        if (!who) {
            refuse_without_session(c, who);
            return;
        }
        auto found = sessions.find(*who, accounts::unix_seconds_now(), c.data_version(sessions.db()));
        // The result has two levels: an error means the lookup itself failed, while a value that
        // is empty means it worked and found nothing live. Only the second is a 401.
        if (!found) throw raised(found.error());
        if (!*found) {
            refuse_without_session(c, who);
            return;
        }
        // Must come before the credential is moved into the context, since a renewed cookie is
        // built from its token.
        pass(c, *who, (*found)->renewed_for);
        c.set_user(std::move((*found)->user));
        c.set_credential(std::move(*who));
    };
}

handler make_write_gate(accepted which) {
    return [which](context& c) {
        std::optional<accounts::credential> who = presented_credential(c.request(), which);
        // Needs no store, so a hopeless request costs no lookup; a credential that passes may
        // still prove dead in the handler's write.
        if (!who || !accounts::session_store::may_name_a_session(*who)) {
            refuse_without_session(c, who);
            return;
        }
        c.set_credential(std::move(*who));
    };
}

bool settle_session_write(context& c, const store::result<accounts::session_write>& done) {
    // Tests `done` first, because a failed write has no refusal to read; it falls through to
    // pass() with no renewal.
    if (done && done->refusal == accounts::no_session_refusal) {
        refuse_without_session(c, c.credential());
        return false;
    }
    // Relies on a gate having put the credential in the context, as it is dereferenced unchecked.
    pass(c, *c.credential(), done ? done->renewed_for : std::nullopt);
    return true;
}

std::optional<std::string_view> presented_device(const http::request& req) { return device_cookie(req); }

void start_session(context& c, accounts::session_store& sessions, std::int64_t uid, accounts::device_login device) {
    // Asks for the session cookie only, so a bearer token on the login request is never taken for
    // the session to end. Moving device.steps leaves device.token intact for the cookie below.
    auto token = sessions.start(uid, accounts::unix_seconds_now(), presented_credential(c.request(), accepted::session), std::move(device.steps));
    if (!token) throw raised(token.error());
    set_session_cookie(c, *token, accounts::session_lifetime);
    set_device_cookie(c, device.token, accounts::device_lifetime);
}

bool start_session_if_unchanged(context& c, accounts::session_store& sessions, const accounts::user_as_read& as_read,
                                accounts::device_login device) {
    auto token = sessions.start_if_unchanged(as_read, accounts::unix_seconds_now(), presented_credential(c.request(), accepted::session),
                                             std::move(device.steps));
    if (!token) throw raised(token.error());
    // No error but no token either: the user's row has changed, so return before any cookie is
    // set.
    if (!*token) return false;
    set_session_cookie(c, **token, accounts::session_lifetime);
    set_device_cookie(c, device.token, accounts::device_lifetime);
    return true;
}

void end_session(context& c, accounts::session_store& sessions) {
    auto ended = sessions.end(*c.credential());
    // Done before the outcome is looked at, and before refuse() answers, so the dropped cookie is
    // part of either reply.
    drop_session_cookie(c);
    if (ended) return;
    // the browser forgets its cookie either way; whoever holds a copy of it could still use it
    refuse(c, 500, "session-not-ended",
           "This browser is logged out, but the service could not end its session: it stays valid until it expires, "
           "or until tally-admin end-sessions ends it.");
    throw raised(ended.error());
}

needs_session files_named(std::vector<std::string> names) {
    return [names = std::move(names)](const context& c) {
        // Only the request's path is cleaned, so `names` must already be in cleaned form to match;
        // an empty list makes no file need a session.
        return std::ranges::find(names, http::clean_path(c.filepath())) != names.end();
    };
}

}  // namespace tally::shell
