/*
 * Dispatches a parsed command line to its function through one constant table, which also supplies
 * the help text. run_command finds the row with the command's name, refuses options that the row
 * does not take, and hands the whole invocation to the row's function. Commands count their own
 * arguments, with expect_arguments as the helper where the number is fixed. A new command needs a
 * row here and a function declared in the header; lookup and help follow from the row.
 */
#include "tools/admin/commands.hpp"

#include <string>

#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace {

// The trailing booleans are positional, in the order of the struct's fields: plain, uid, all,
// again, keep, token options. In end-sessions, `false, true, true` therefore means no --plain, but
// --uid and --all. A field inserted among them in the struct would shift the meaning of these rows
// without a compile error.
constexpr command table[] = {
    {"init", "", "a new database at the latest version (fills an empty file)", init_command},
    {"demo", "", "the demo database, when there is none or it has no tables", demo_command},
    {"upgrade", "[BACKUP]", "move an older database to this version, after a backup",
     upgrade_command},
    {"list-users", "", "uid, name, role, and whether the password is hashed", list_users_command},
    {"add-user", "[--plain] NAME ROLE", "a new user; the password is read from standard input",
     add_user_command, true},
    {"set-password", "NAME | --uid UID", "store a new password (read from standard input) as a hash; ends the "
     "user's sessions", set_password_command, false, true},
    {"rename-user", "OLD NEW | --uid UID NEW", "give a user another name", rename_user_command, false, true},
    {"remove-user", "NAME | --uid UID", "remove a user and end their sessions; the history keeps their completions",
     remove_user_command, false, true},
    {"set-role", "NAME ROLE | --uid UID ROLE", "give a user another role (admin, member); the last admin stays one",
     set_role_command, false, true},
    {"end-sessions", "NAME | --uid UID | --all", "log a user (or everyone) out of the service's sessions",
     end_sessions_command, false, true, true},
    {.name = "token",
     .arguments = "add USER [--name LABEL] [--expires DAYS] | list | revoke ID",
     .summary = "API tokens for scripts (with sessions on): add shows a new one once; list; revoke ends one",
     .run = token_command,
     .takes_uid = true,
     .takes_token_options = true},
    {"publish-names", "", "write scripts/people.json and schedule.json, the names and rhythms the page shows",
     publish_names_command},
    {"list-tasks", "", "the tasks: tid, name, points", list_tasks_command},
    {"add-task", "NAME POINTS", "a new task worth POINTS", add_task_command},
    {"rename-task", "TID NAME", "give a task another name", rename_task_command},
    {"set-points", "TID POINTS", "change what a task is worth from now on", set_points_command},
    {"set-schedule", "TID EVERY", "due every N days (3, 3d) or weeks (2w), on weekdays (mon,thu), none, or learn from "
                                  "the history",
     set_schedule_command},
    {"remind", "[--again] [FILE]", "tell whose turn it is what is due today, once a day (--again: anew), as FILE "
                                   "says (reminders.conf beside the database)",
     remind_command, false, false, false, true},
    {"backup", "FILE | --keep 7d,4w DIR", "a consistent copy, checked, also while the service runs; --keep: today's in "
                                           "DIR, the last 7 daily and 4 weekly kept",
     backup_command, false, false, false, false, true},
    {"restore", "FILE", "put a backup in place, checked, also while the service runs; the file as it was is kept", restore_command},
    {"export-history", "[FILE]", "the history as CSV (RFC 4180), to stdout or a new FILE",
     export_history_command},
    {"list-history", "", "the history: row id, time, user, task, points, and whether taken back", list_history_command},
    {"undo", "ROWID", "take back an entry of the history (a reversing entry, as the page's Undo)", undo_command},
    {"check", "", "what would make the service fail, and what to do", check_command},
};

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const command> all_commands() { return table; }

std::string help_text() {
    std::string text =
        "usage: tally-admin [--db PATH] COMMAND [ARGUMENTS]\n"
        "\n"
        "Keeps a Tally database. The database is ./database/data.db, relative to the current directory\n"
        "(the file the service reads when started here), unless --db PATH names another. Changes to the\n"
        "users also rewrite scripts/people.json beside the database's directory.\n"
        "\n"
        "commands:\n";
    for (const command& c : table) {
        std::string synopsis = "  " + std::string(c.name);
        if (!c.arguments.empty()) synopsis += " " + std::string(c.arguments);
        // Summaries start after 38 characters. The set-role synopsis has 37 and gets one space;
        // end-sessions has 39, so its summary moves to an indented line of its own. A synopsis of
        // exactly 38 also wraps, as no space would be left between the two.
        if (synopsis.size() < 38) synopsis.resize(38, ' ');
        else synopsis += "\n" + std::string(38, ' ');
        text += synopsis + std::string(c.summary) + "\n";
    }
    text +=
        "\n"
        "Exit status: 0 done, 1 failed (one line on standard error says why), 2 a wrong command line.\n";
    return text;
}

// Requires at least the command word in `call`, since argument_count() subtracts one from an
// unsigned size. `what` completes the message "backup takes FILE" and is unused when count is 0,
// so such callers pass an empty text.
done expect_arguments(const invocation& call, std::size_t count, std::string_view what) {
    if (call.argument_count() == count) return {};
    if (count == 0) return usage_error(call.command() + " takes no arguments");
    return usage_error(call.command() + " takes " + std::string(what));
}

// Requires a command word, which the parser guarantees unless --help was given. Options are
// checked before the command runs, so a misplaced one is refused before any work is done.
done run_command(const invocation& call) {
    for (const command& c : table) {
        if (c.name != call.command()) continue;
        if (call.plain && !c.takes_plain) return usage_error("--plain goes with add-user only");
        // Tests that --uid was given, not its value, so `--uid 0` is refused here too. The table
        // knows only the command word: `token list --uid 3` passes this check because token takes
        // a uid. The command names in these messages are written by hand and must follow the flags
        // in the table.
        if (call.uid && !c.takes_uid)
            return usage_error("--uid goes with set-password, rename-user, remove-user, set-role, end-sessions and token add only");
        if (call.all && !c.takes_all) return usage_error("--all goes with end-sessions only");
        if (call.again && !c.takes_again) return usage_error("--again goes with remind only");
        if (call.keep && !c.takes_keep) return usage_error("--keep goes with backup only");
        if ((call.label || call.expires_days) && !c.takes_token_options)
            return usage_error("--name and --expires go with token add only");
        return c.run(call);
    }
    // Reached only when no row has exactly this name, so an unknown command is reported ahead of
    // any option that came with it.
    return usage_error("unknown command " + quoted_value(call.command()));
}

}  // namespace tally::admin
