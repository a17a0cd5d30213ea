#pragma once
// The commands of tally-admin, one function each. A command checks its own arguments, does its work
// on the database that the invocation names, writes what it did on standard output, and gives an
// admin_error when it could not do it all.

#include <span>
#include <string_view>

#include "tools/admin/command_line.hpp"

namespace tally::admin {

struct command {
    std::string_view name;
    std::string_view arguments;  // as --help shows them
    std::string_view summary;
    done (*run)(const invocation&);
    bool takes_plain = false;
    bool takes_uid = false;
    bool takes_all = false;
    bool takes_again = false;
    bool takes_keep = false;
    bool takes_token_options = false;  // --name, --expires
};

// Every command, in the order --help lists them.
std::span<const command> all_commands();

// --help's text.
std::string help_text();

// The command the invocation names: its options checked, then run.
done run_command(const invocation& call);

// Requires the command to have exactly `count` arguments.
done expect_arguments(const invocation& call, std::size_t count, std::string_view what);

done init_command(const invocation&);
done demo_command(const invocation&);
done upgrade_command(const invocation&);
done backup_command(const invocation&);
done restore_command(const invocation&);
done export_history_command(const invocation&);
done check_command(const invocation&);

done list_users_command(const invocation&);
done add_user_command(const invocation&);
done set_password_command(const invocation&);
done rename_user_command(const invocation&);
done remove_user_command(const invocation&);
done set_role_command(const invocation&);
done end_sessions_command(const invocation&);
done token_command(const invocation&);
done publish_names_command(const invocation&);

done list_tasks_command(const invocation&);
done add_task_command(const invocation&);
done rename_task_command(const invocation&);
done set_points_command(const invocation&);
done set_schedule_command(const invocation&);
done remind_command(const invocation&);

done list_history_command(const invocation&);
done undo_command(const invocation&);

}  // namespace tally::admin
