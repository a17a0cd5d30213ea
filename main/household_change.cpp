/*
 * Carries a household change from a session to the store and reports what came of it. A handler's
 * rule, wrapped by admin_rule, goes with its write steps through change_as_session, which makes
 * them one session write. A refusal code that comes back is turned by answer_refusal into an HTTP
 * status and a JSON reason. After a stored change, announce_change marks the tables it touched, so
 * that the open streams hear of it.
 */
#include "main/household_change.hpp"

#include "accounts/people_rules.hpp"
#include "shell/raised.hpp"
#include "shell/refusal.hpp"
#include "shell/session_gate.hpp"

namespace tally {
namespace {

// The code is the string that a rule's SQL yields, and it also goes to the client, so a rule and
// this table must spell it alike: a code found nowhere is answered with a plain 409.
struct refusal_kind {
    std::string_view code;
    int status;
    std::string_view message;
};

// Every refusal of the household's routes, in one table.
constexpr refusal_kind refusals[] = {
    {"admins-only", 403, "Only an admin may manage the household."},
    {"bad-body", 400, "The request is not such a record."},
    {"bad-name", 400, "The name is no name."},
    {"name-too-long", 400, "A name may be at most 200 characters long."},
    {"bad-role", 400, "A role must not be empty, nor hold control characters."},
    {"bad-every", 400, "The rhythm is none of those the page offers."},
    {"bad-assign", 400, "A task belongs to \"anyone\", a \"person\" or a \"rotation\"."},
    {"one-person", 400, "A task of one person's has one person."},
    {"twice", 400, "A person is in a rotation once."},
    {"too-many-people", 400, "A rotation may have at most 100 people."},
    {"bad-approval", 400, "Whether a completion needs approval is 0 or 1."},
    {"password-too-long", 400, "A password may be at most 1024 bytes long."},
    {"note-too-long", 400, "A word to the person may be at most 200 characters long."},
    {"unknown-task", 404, "No task has this tid."},
    {"unknown-user", 404, "No user has this uid."},
    {"not-waiting", 404, "No completion with this id waits for approval."},
    {"retired-task", 409, "This task is retired."},
    {"empty-rotation", 409, "A task given to a person or a rotation needs someone in it."},
    {"unknown-person", 409, "One of the task's people is no user (removed meanwhile?)."},
    {"balance", 409, "That would take the user's total below zero."},
    {"changed", 409, "The household changed meanwhile: try again."},
};

}  // namespace

// `cases` is a run of WHEN arms, perhaps with an ELSE, spliced in after the admin check, so a
// member gets 'admins-only' whatever else is wrong. When no arm matches, the CASE is NULL, which
// lets the write through.
std::string admin_rule(std::string_view cases) {
    return "CASE WHEN NOT (SELECT admin FROM me) THEN 'admins-only' " + std::string(cases) + " END";
}

// A value means the change is stored; nullopt means the request is already dealt with, so the
// caller must return without writing a reply or announcing anything.
std::optional<store::exec_result> change_as_session(shell::context& c, const services& s, const accounts::session_rule& rule,
                                                    std::vector<store::argument> rule_args,
                                                    std::vector<store::write_step> steps) {
    auto done = s.sessions->sessions.write_as(*c.credential(), accounts::unix_seconds_now(), rule, std::move(rule_args),
                                              std::move(steps));
    if (!shell::settle_session_write(c, done)) return std::nullopt;
    // A store error can pass the settling above, so it is raised here, before `done` is read.
    if (!done) throw shell::raised(done.error());
    if (done->refusal) {
        answer_refusal(c, *done->refusal);
        return std::nullopt;
    }
    return done->last;
}

// A message that is not empty replaces the listed wording; the status still follows the code.
void answer_refusal(shell::context& c, std::string_view code, std::string_view message) {
    for (const refusal_kind& r : refusals) {
        if (r.code != code) continue;
        shell::refuse(c, r.status, code, message.empty() ? r.message : message);
        return;
    }
    if (code == accounts::name_taken_refusal || code == accounts::name_alike_refusal || code == accounts::last_admin_refusal ||
        code == accounts::sole_person_refusal) {
        shell::refuse(c, 409, code, message.empty() ? accounts::people_refusal_message(code) : std::string(message));
        return;
    }
    shell::refuse(c, 409, code, message.empty() ? std::string_view("The change was refused.") : message);
}

void announce_change(const services& s, std::initializer_list<std::string_view> tables) {
    // as the streams name them: an approval queue counts as the tasks'
    static constexpr std::pair<std::string_view, unsigned> bits[] = {
        {"history", store::data_changes::history},  {"tasks", store::data_changes::tasks},
        {"users", store::data_changes::users},      {"schedules", store::data_changes::schedules},
        {"approvals", store::data_changes::tasks},
    };
    unsigned changed = 0;
    for (std::string_view table : tables) {
        // For example, {"tasks", "approvals"} sets just the tasks bit, while one unlisted name
        // widens the note to every table.
        unsigned bit = store::data_changes::every_table;  // a name of no table's: everything, to be sure
        for (const auto& [name, b] : bits)
            if (name == table) bit = b;
        changed |= bit;
    }
    s.db.changes().note(changed);
    // a change to the people may have ended sessions (a new password, a removal): their streams close
    if ((changed & store::data_changes::users) != 0 && s.sessions) s.sessions->streams.sessions_changed();
}

}  // namespace tally
