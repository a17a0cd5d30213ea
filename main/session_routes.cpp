/*
 * Builds the route table for running with sessions and the small layers that it needs. A request
 * meets its route's layers before the handler: the gate resolves the cookie's token through finder
 * and gives the context its user, which admins_only and the handlers then read. The lambdas hold
 * references to the database handle and the services, so both are shared by all requests.
 */
#include "main/session_routes.hpp"

#include "main/handlers.hpp"
#include "shell/json_body_guard.hpp"
#include "shell/raised.hpp"
#include "shell/refusal.hpp"
#include "shell/session_gate.hpp"

namespace tally {
namespace {

// Keeps three outcomes apart: a store error is raised, a token without a session gives nullopt,
// and a live one gives its user and renewed_for. A failing store is thus not taken for a missing
// session.
shell::find_session finder(session_services& s) {
    return [&s](std::string_view token) -> std::optional<shell::live_session> {
        auto found = s.sessions.find(token, accounts::unix_seconds_now());
        if (!found) throw shell::raised(found.error());
        if (!*found) return std::nullopt;
        // found is local to this call, so its strings can be moved out.
        accounts::session_found& f = **found;
        return shell::live_session{{f.uid, std::move(f.name), std::move(f.role)}, f.renewed_for};
    };
}

// Reads the user that the gate sets, so it must stand after the gate in a route's layers; without
// a user it refuses as well.
void admins_only(shell::context& c) {
    if (c.user() && c.user()->role == admin_role) return;
    shell::refuse(c, 403, "admins-only", "Only an admin may add tasks.");
}

}  // namespace

void add_session_routes(shell::engine& engine, store::db_handle& db, session_services& s) {
    const shell::handler json_only = shell::make_json_body_guard();
    const shell::handler gate = shell::make_session_gate(finder(s));
    engine.add_route("POST", "/login", [&db, &s](shell::context& c) { login_with_session(c, db, s); },
                     "tally::login_with_session", {json_only});
    // the completion checks its session in its own write
    engine.add_route("POST", "/completeTask", [&db](shell::context& c) { completeTask_checked(c, db); },
                     "tally::completeTask_checked", {json_only});
    engine.add_route("POST", "/addTask", [&db](shell::context& c) { addTask_bounded(c, db); }, "tally::addTask_bounded",
                     {json_only, gate, admins_only});
    // The GET routes take no JSON body guard; each POST route here has it first.
    engine.add_route("GET", "/getTasks", [&db](shell::context& c) { getTasks(c, db); }, "tally::getTasks", {gate});
    engine.add_route("GET", "/getHistory", [&db](shell::context& c) { getHistory(c, db); }, "tally::getHistory", {gate});
    engine.add_route("POST", "/logout", [&s](shell::context& c) { logout(c, s); }, "tally::logout", {json_only, gate});
    engine.add_route("GET", "/session", session_user, "tally::session_user", {gate});
}

shell::chain scripts_guards(session_services& s) {
    // A gate of its own, over the same session store as the routes' gate.
    return {shell::make_session_gate(finder(s), shell::files_named({names_file}))};
}

}  // namespace tally
