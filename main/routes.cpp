#include "main/handlers.hpp"

namespace tally {

// Each route's handler is a lambda that holds only a reference to the handle: std::function keeps it
// in place, so a request costs the same one indirect call as a plain function would.
void add_json_routes(shell::engine& engine, store::db_handle& db) {
    engine.add_route("POST", "/login", [&db](shell::context& c) { login(c, db); }, "tally::login");
    engine.add_route("POST", "/completeTask", [&db](shell::context& c) { completeTask(c, db); },
                     "tally::completeTask");
    engine.add_route("POST", "/addTask", [&db](shell::context& c) { addTask(c, db); }, "tally::addTask");
    engine.add_route("GET", "/getTasks", [&db](shell::context& c) { getTasks(c, db); }, "tally::getTasks");
    engine.add_route("GET", "/getHistory", [&db](shell::context& c) { getHistory(c, db); }, "tally::getHistory");
}

}  // namespace tally
