/*
 * Settles what the command line asks for and gives the exit status, or nothing when there are no
 * arguments and the caller should carry on. Help and version go to standard output with status 0,
 * while anything else gets one line on standard error and status 2. An option is accepted only on
 * its own, so "--help --version" is refused.
 */
#include "main/command_line.hpp"

#include <cstdio>
#include <string_view>

#include "base/quote.hpp"
#include "shell/settings.hpp"

namespace tally {
namespace {

// The help text gives the same status for a start that stopped, so the status alone does not tell
// the two apart.
constexpr int exit_wrong_command_line = 2;

// The settings' names come from shell/settings.hpp, so the text cannot name one that the service does
// not read; a new setting gets its line here too, and the man page tally(8) lists the same ones (a
// test holds the two together).
void print_help() {
    // The names fill the six conversions by position, so a new setting goes in at the same place
    // in the text and in the argument list. Each must be a null-terminated string, and a literal
    // percent sign in the text would have to be doubled. Descriptions start at column 18 (2
    // blanks, 15 for the padded name, 1 blank); the two plain %s names stand alone, with their
    // description on the next line.
    std::printf(
        "usage: tally [--help | --version]\n"
        "\n"
        "Tally's service: a points ledger for a group, with its own web page and JSON API. With no\n"
        "arguments it serves from the current directory, which holds frontend/, scripts/ and\n"
        "database/data.db (tally-admin makes the database), until it is stopped.\n"
        "\n"
        "options:\n"
        "  --help          this text\n"
        "  --version       the version\n"
        "\n"
        "settings, from the environment:\n"
        "  %-15s debug or unset: start-up notices, templates read for every request; release or test: quiet\n"
        "  %-15s HOST:PORT to listen on; unset or empty: localhost:8080\n"
        "  %-15s on: logins that hold, roles and checked completions; off or unset: the open service\n"
        "  %s\n"
        "                  limits on slow clients; unset: head=60s,body=60s,send=60s,idle=75s,heads=64MiB\n"
        "                  (a request head's time, a body's pauses, a reply not taken, an idle\n"
        "                  connection's time, the bytes of heads in flight)\n"
        "  %s\n"
        "                  proxies whose forwarding headers count (addresses, CIDR blocks, comma-separated);\n"
        "                  unset: none for the login throttle and origins, every peer's for the log line\n"
        "  %-15s HOST:PORT of /healthz, /readyz and /metrics; unset or empty: none\n"
        "\n"
        "Exit status: 1 listening failed or stopped, 2 the start stopped (a bad setting, templates that\n"
        "do not load, sessions on without a table they need) or a wrong command line.\n",
        shell::mode_variable, shell::listen_variable, shell::sessions_variable, shell::client_limits_variable,
        shell::trusted_proxies_variable, shell::admin_listen_variable);
}

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv) {
    // Also covers an argc of 0, so argv[1] is read only when it is an argument.
    if (argc <= 1) return std::nullopt;
    const std::string_view first = argv[1];
    if (argc == 2 && (first == "--help" || first == "-h")) {
        print_help();
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::printf("tally %s\n", TALLY_VERSION);
        return 0;
    }
    std::fprintf(stderr, "tally: takes no arguments but --help or --version; %s is not one of them\n",
                 base::quoted(argv[1]).c_str());
    return exit_wrong_command_line;
}

}  // namespace tally
