#pragma once
// The five JSON handlers. Each answers by writing a status and a body, or abandons its request by
// raising a failure; each releases what the store gave it (statement, result set) on every way out.
// Each works on `db`, the process's store handle, which the route table's set-up hands to it.

#include "shell/context.hpp"
#include "shell/engine.hpp"
#include "store/db_handle.hpp"

namespace tally {

void login(shell::context& c, store::db_handle& db);
void getTasks(shell::context& c, store::db_handle& db);
void addTask(shell::context& c, store::db_handle& db);
void completeTask(shell::context& c, store::db_handle& db);
void getHistory(shell::context& c, store::db_handle& db);

// Registers the five routes on `engine`, each handler bound to `db`.
// Requires: `db` outlives the engine's serving.
void add_json_routes(shell::engine& engine, store::db_handle& db);

}  // namespace tally
