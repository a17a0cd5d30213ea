/*
 * Starts, ends and reports sessions over HTTP. A login passes the throttle, then the password
 * check, then the session store, and only then gets its cookie and reply; a failure at one step
 * keeps the later ones from running. The other two handlers rely on the session gate having run
 * before them.
 */
#include <chrono>
#include <string>

#include "main/login_check.hpp"
#include "main/records.hpp"
#include "main/session_handlers.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "shell/refusal.hpp"
#include "shell/session_cookie.hpp"

namespace tally {

void login_with_session(shell::context& c, store::db_handle& db, session_services& s) {
    // what sets a cookie is kept by no cache
    c.writer().header().set("Cache-Control", "no-store");
    loginInput input;
    if (!shell::bind_body(c, input)) {
        input.Password.clear();
        shell::json_reply(c, 400, input);
        return;
    }
    // Taken once, so that the attempt and its outcome are counted under the same name and address.
    const std::string client = c.client_address();
    // Asked before find_login, so a name that must wait costs neither a lookup nor a hash.
    if (const std::chrono::seconds wait = s.throttle.attempt(input.Name, client, accounts::login_throttle::clock::now());
        wait.count() > 0) {
        const std::string seconds = std::to_string(wait.count());
        c.writer().header().set("Retry-After", seconds);
        shell::refuse(c, 429, "too-many-tries",
                      "Too many wrong passwords for this name: try again in " + seconds + (wait.count() == 1 ? " second." : " seconds."));
        return;
    }
    auto user = find_login(db, input);
    if (!user) {
        // Must come before refuse_login, which never returns. A name without a row counts as a
        // failure just as a wrong password does.
        s.throttle.failed(input.Name, client, accounts::login_throttle::clock::now());
        refuse_login(c, input, user.error());
    }
    s.throttle.succeeded(input.Name, client);

    // The old cookie's token goes along so that its session can end. If the store fails, this
    // raises before a new cookie is set.
    auto token = s.sessions.start(user->UID, accounts::unix_seconds_now(), shell::session_cookie(c.request()));
    if (!token) throw shell::raised(token.error());
    shell::set_session_cookie(c, *token, accounts::session_lifetime);
    shell::json_reply(c, 200, *user);
}

void logout(shell::context& c, session_services& s) {
    // the gate let the request through, so it carries the cookie of a live session
    if (auto ended = s.sessions.end(*shell::session_cookie(c.request())); !ended) throw shell::raised(ended.error());
    // Reached only once the store has ended the session; after a store error the cookie is left
    // alone.
    shell::drop_session_cookie(c);
    c.set_status(204);
}

void session_user(shell::context& c) {
    const shell::session_user& u = *c.user();
    // The empty string fills the password's place in the record, which has no JSON key.
    shell::json_reply(c, 200, loginOutput{u.uid, u.name, std::string(), u.role});
}

}  // namespace tally
