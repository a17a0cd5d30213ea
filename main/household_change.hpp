#pragma once
// What the routes that run the household from the page share (TALLY_SESSIONS=on only): a change is
// one write of the store's writer made as the request's session, whose check reads the session's
// user as `me` in the same statement, so that an admin who lost the role meanwhile, or a session
// that ended, changes nothing; a refusal is answered with a status and a JSON reason; and once a
// change is stored, every open page is told (announce_change).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session_store.hpp"
#include "main/services.hpp"
#include "shell/context.hpp"

namespace tally {

// The check of a change that only an admin may make: `cases` are further "WHEN ... THEN 'code'" of
// an SQL CASE, numbering their parameters from ?3 (accounts::session_rule).
std::string admin_rule(std::string_view cases);

// Runs `steps` as one write made as the request's session, checked by `rule` with `rule_args`.
// Stored: gives what its last statement did, the reply marked as the session gate marks one. Else
// the request is answered: 401 when the session ended, the refusal (answer_refusal) when the rule
// refused, and a store failure is raised (500); gives nothing.
std::optional<store::exec_result> change_as_session(shell::context& c, const services& s, const accounts::session_rule& rule,
                                                    std::vector<store::argument> rule_args,
                                                    std::vector<store::write_step> steps);

// Answers a refusal by its code: 400 for what the request got wrong, 403 for what the user may not,
// 404 for what is not there, 409 for what conflicts with the household as it is. `message` replaces
// the code's own sentence when given.
void answer_refusal(shell::context& c, std::string_view code, std::string_view message = {});

// Every open page is to learn of a change that was stored, and which tables it touched (as the
// page's stream of changes names them: "history", "tasks", "users", "schedules", and "approvals",
// which the stream names "tasks"): the one place where a route says so. It notes the change in the
// store's data_changes, from which the change watcher raises the event of every open stream (GET
// /events, main/change_streams.hpp).
void announce_change(const services& s, std::initializer_list<std::string_view> tables);

}  // namespace tally
