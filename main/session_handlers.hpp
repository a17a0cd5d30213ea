#pragma once
// The handlers that sessions add or change (TALLY_SESSIONS=on). Each runs behind the layers that
// main/session_routes.cpp puts in front of it: every one but the login behind the session gate, so
// the context holds the session's user; the ones that take a body behind the JSON body guard.

#include "accounts/login_throttle.hpp"
#include "accounts/session_store.hpp"
#include "accounts/text_bounds.hpp"
#include "shell/context.hpp"
#include "store/db_handle.hpp"

namespace tally {

// What the handlers with sessions share for the life of the process.
struct session_services {
    explicit session_services(store::db_handle& db) : sessions(db) {}
    accounts::session_store sessions;
    accounts::login_throttle throttle;
};

using accounts::longest_task_name;  // characters, the bound tally-admin keeps too
inline constexpr std::size_t longest_time = 64;        // bytes

// The role whose sessions may add tasks, and record any completion for anyone.
inline constexpr std::string_view admin_role = "admin";

// POST /login: the login of the open service, throttled (429 with Retry-After while the name must
// wait, its password unchecked), and a 200 also starts a session and sets its cookie; the session
// that the request carried, if any, ends.
void login_with_session(shell::context& c, store::db_handle& db, session_services& s);
// POST /logout: ends the request's session and drops its cookie; 204.
void logout(shell::context& c, session_services& s);
// GET /session: the session's user, {"uid", "name", "role"}.
void session_user(shell::context& c);
// POST /completeTask, checked against the session (see check_completion in history.cpp).
void completeTask_checked(shell::context& c, store::db_handle& db);
// POST /addTask with its texts bounded; behind the admin guard.
void addTask_bounded(shell::context& c, store::db_handle& db);

}  // namespace tally
