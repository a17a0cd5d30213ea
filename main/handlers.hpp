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
// (the rule in history.cpp); a member's completion of a task that needs approval waits for an admin
// (202); sent with an Idempotency-Key, made once for the key, whose first reply comes again.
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

// Sessions only: the household run from the page (household_records.hpp holds their records). Each
// change is one write made as the session, refused with a JSON reason (household_change.hpp), and
// announced to every open page once stored.
//   GET /getTaskSettings  every task with its settings, retired ones too (for a session)
//   GET /getApprovals     the completions that wait for approval or were rejected: a member's own,
//                         an admin's everyone's (for a session)
//   the rest for admins only:
//   POST /saveTask        a task added (tid 0) or changed, with its rhythm, people and approval
//   POST /retireTask      a task leaves every list; its history stays (204)
//   GET /getPeople        the users with their roles
//   POST /addPerson, /setRole, /setPassword, /removePerson
//   POST /approve         a waiting completion into the history, with its time and points
//   POST /reject          a waiting completion refused, with an optional word to its person
void getTaskSettings(shell::context& c, const services& s);
void getApprovals(shell::context& c, const services& s);
void saveTask(shell::context& c, const services& s);
void retireTask(shell::context& c, const services& s);
void getPeople(shell::context& c, const services& s);
void addPerson(shell::context& c, const services& s);
void setRole(shell::context& c, const services& s);
void setPassword(shell::context& c, const services& s);
void removePerson(shell::context& c, const services& s);
void approve(shell::context& c, const services& s);
void reject(shell::context& c, const services& s);

}  // namespace tally
