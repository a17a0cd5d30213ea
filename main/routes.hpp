#pragma once
// The route table: the JSON routes of both modes in one list, each with what sessions add in front of
// its handler (TALLY_SESSIONS=on), and the layers of the /scripts mount. Without sessions, the five
// routes of the open service, each handler alone behind the two standing layers. With them, the same
// five in the same order and then the routes of sessions, each behind the layers it needs.

#include "main/services.hpp"
#include "shell/engine.hpp"

namespace tally {

// Registers the routes on `engine`, each handler bound to `s`; with sessions when `s.sessions` is set.
// Requires: `s` and what it refers to outlive the engine's serving.
void add_json_routes(shell::engine& engine, const services& s);

// The layers of the /scripts mount: with sessions, the session gate for the files that name users
// only (the names file, which tally-admin publishes); none without.
shell::chain scripts_guards(const services& s);

inline constexpr const char* names_file = "/people.json";

}  // namespace tally
