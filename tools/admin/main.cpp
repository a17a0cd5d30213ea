// tally-admin: keeps a Tally database: makes it, lists and changes its users and tasks, backs it up,
// exports its history and checks it. `tally-admin --help` lists the commands.

#include <iostream>

#include "tools/admin/command_line.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/text_rules.hpp"

using namespace tally::admin;

int main(int argc, char** argv) {
    auto call = parse_command_line(argc, argv);
    done outcome = call ? done{} : done(tally::base::unexpected(call.error()));
    if (call && call->help) {
        std::cout << help_text();
        return 0;
    }
    if (call) outcome = run_command(*call);
    std::cout.flush();
    if (outcome) return 0;
    const admin_error& error = outcome.error();
    std::cerr << "tally-admin: " << error.text;
    if (error.what == admin_error::kind::usage) std::cerr << " (tally-admin --help shows the commands)";
    std::cerr << "\n";
    return error.what == admin_error::kind::failure ? 1 : 2;
}
