/*
 * Answers for the request's own session; the handlers use the sessions and the context's user
 * unchecked, so they need sessions on and the session gate in front.
 */
#include "main/handlers.hpp"

#include "accounts/session_token.hpp"
#include "main/records.hpp"
#include "shell/json_reply.hpp"
#include "shell/session_gate.hpp"

namespace tally {

void logout(shell::context& c, const services& s) {
    // The session ends before its streams are told, by the digest of its token.
    shell::end_session(c, s.sessions->sessions);
    // the gate found the session live, so the credential is a token
    if (auto digest = accounts::session_token_digest(c.credential()->token)) s.sessions->streams.session_ended(c.user()->uid, *digest);
    c.set_status(204);
}

void events(shell::context& c, const services& s) { s.sessions->streams.open(c); }

void session_user(shell::context& c, const services&) {
    const accounts::session_user& u = *c.user();
    shell::json_reply(c, 200, loginOutput{u.uid, u.name, std::string(), u.role});
}

}  // namespace tally
