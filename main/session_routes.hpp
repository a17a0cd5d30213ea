#pragma once
// The route table with sessions on (TALLY_SESSIONS=on): the five JSON routes in their order, each
// behind the layers it needs, then POST /logout and GET /session; and the layers of the /scripts
// mount, which keep the names file (people.json) to sessions.

#include "main/session_handlers.hpp"
#include "shell/engine.hpp"

namespace tally {

// Requires: `db` and `s` outlive the engine's serving.
void add_session_routes(shell::engine& engine, store::db_handle& db, session_services& s);

// The layers of the /scripts mount: the session gate, for the files that name users only.
shell::chain scripts_guards(session_services& s);

// The files of scripts/ that name users, which tally-admin publishes.
inline constexpr const char* names_file = "/people.json";

}  // namespace tally
