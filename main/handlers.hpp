#pragma once
// The JSON handlers, one for each route in both modes. Each answers by writing a status and a body,
// or abandons its request by raising a failure; each releases what the store gave it (statement,
// result set) on every way out. Each works on the services that the route table hands it. With
// sessions on, a handler runs behind the layers that main/routes.cpp puts in front of it, and adds
// the checks that belong to its own work: the login's throttle and session, the texts' bounds
// (main/text_bounds.hpp), the completion's check in its write.

#include "main/services.hpp"
#include "shell/context.hpp"

namespace tally {

// POST /login. With sessions, throttled (429 with Retry-After while the name must wait, its password
// unchecked), and a 200 also starts a session and sets its cookie; the session that the request
// carried, if any, ends.
void login(shell::context& c, const services& s);
void getTasks(shell::context& c, const services& s);
// POST /addTask. With sessions, behind the admin guard, its name bounded.
void addTask(shell::context& c, const services& s);
// POST /completeTask. With sessions, its time bounded, and checked against the session in its write
// (the rule in history.cpp); sent with an Idempotency-Key, made once for the key, whose first reply
// comes again.
void completeTask(shell::context& c, const services& s);
void getHistory(shell::context& c, const services& s);

// Sessions only. POST /logout: ends the request's session and drops its cookie, and closes its
// streams of changes; 204.
void logout(shell::context& c, const services& s);
// Sessions only. GET /session: the session's user, {"uid", "name", "role"}.
void session_user(shell::context& c, const services& s);
// Sessions only. GET /events: a stream of server-sent events, one for every change to the ledger
// (main/change_streams.hpp).
void events(shell::context& c, const services& s);

}  // namespace tally
