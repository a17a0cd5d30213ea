#include "main/routes.hpp"

#include <string_view>

#include "main/handlers.hpp"
#include "shell/json_body_guard.hpp"
#include "shell/origin_guard.hpp"
#include "shell/refusal.hpp"
#include "shell/session_gate.hpp"

namespace tally {
namespace {

// Who may reach a route's handler with sessions on.
enum class access {
    anyone,         // the login
    session,        // a live session: the session gate
    admin,          // a live session of an admin: the session gate, then the admin guard
    checked_write,  // a session that the handler's write checks: the write gate
};

struct json_route {
    std::string_view method;
    std::string_view path;
    std::string_view name;  // the handler's, for the route notice
    void (*handle)(shell::context&, const services&);
    access need;
    bool sessions_only = false;
    std::string_view admins_only = {};  // the admin guard's refusal
    // the page's own: a session's cookie only, never a script's API token
    bool page_only = false;
};

// the refusal of the household's routes to a member, as the change itself refuses one (household_change)
constexpr std::string_view manage_refusal = "Only an admin may manage the household.";

// In the order they are registered. With sessions, every POST is behind the origin guard and the
// JSON body guard first.
constexpr json_route routes[] = {
    {"POST", "/login", "tally::login", login, access::anyone},
    {"POST", "/completeTask", "tally::completeTask", completeTask, access::checked_write},
    {"POST", "/addTask", "tally::addTask", addTask, access::admin, false, "Only an admin may add tasks."},
    {"GET", "/getTasks", "tally::getTasks", getTasks, access::session},
    {"GET", "/getHistory", "tally::getHistory", getHistory, access::session},
    {"POST", "/logout", "tally::logout", logout, access::session, true, {}, true},
    {"GET", "/session", "tally::session_user", session_user, access::session, true},
    {"GET", "/events", "tally::events", events, access::session, true},
    {"GET", "/getTaskSettings", "tally::getTaskSettings", getTaskSettings, access::session, true},
    {"GET", "/getApprovals", "tally::getApprovals", getApprovals, access::session, true},
    {"POST", "/saveTask", "tally::saveTask", saveTask, access::admin, true, manage_refusal},
    {"POST", "/retireTask", "tally::retireTask", retireTask, access::admin, true, manage_refusal},
    {"GET", "/getPeople", "tally::getPeople", getPeople, access::admin, true, manage_refusal},
    {"POST", "/addPerson", "tally::addPerson", addPerson, access::admin, true, manage_refusal},
    {"POST", "/setRole", "tally::setRole", setRole, access::admin, true, manage_refusal},
    {"POST", "/setPassword", "tally::setPassword", setPassword, access::admin, true, manage_refusal},
    {"POST", "/removePerson", "tally::removePerson", removePerson, access::admin, true, manage_refusal},
    {"POST", "/approve", "tally::approve", approve, access::admin, true, manage_refusal},
    {"POST", "/reject", "tally::reject", reject, access::admin, true, manage_refusal},
};

shell::handler admins_only(std::string_view refusal) {
    return [refusal](shell::context& c) {
        if (c.user() && c.user()->is_admin()) return;
        shell::refuse(c, 403, "admins-only", refusal);
    };
}

// What sessions put in front of the route's handler.
shell::chain layers_of(const json_route& r, session_services& sessions) {
    shell::chain layers;
    if (r.method == "POST") {
        layers.push_back(shell::make_origin_guard());
        layers.push_back(shell::make_json_body_guard());
    }
    const shell::accepted credentials = r.page_only ? shell::accepted::session : shell::accepted::session_or_token;
    switch (r.need) {
        case access::anyone:
            break;
        case access::checked_write:
            layers.push_back(shell::make_write_gate(credentials));
            break;
        case access::session:
            layers.push_back(shell::make_session_gate(sessions.sessions, credentials));
            break;
        case access::admin:
            layers.push_back(shell::make_session_gate(sessions.sessions, credentials));
            layers.push_back(admins_only(r.admins_only));
            break;
    }
    return layers;
}

}  // namespace

// Each route's handler is a lambda that holds only the handler and a reference to the services:
// std::function keeps it in place, so a request costs one indirect call more than a plain function.
void add_json_routes(shell::engine& engine, const services& s) {
    for (const json_route& r : routes) {
        if (r.sessions_only && !s.sessions) continue;
        engine.add_route(std::string(r.method), std::string(r.path), [&s, handle = r.handle](shell::context& c) { handle(c, s); },
                         r.name, s.sessions ? layers_of(r, *s.sessions) : shell::chain{});
    }
}

shell::chain scripts_guards(const services& s) {
    if (!s.sessions) return {};
    // the names are the page's: a token never opens them
    return {shell::make_session_gate(s.sessions->sessions, shell::accepted::session, shell::files_named({names_file}))};
}

}  // namespace tally
