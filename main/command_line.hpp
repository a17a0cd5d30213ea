#pragma once
// What `tally` makes of its command line. The service takes no arguments: with none it starts as it
// always has. `--help` and `--version` print their text on standard output and exit 0, before any
// setting is read; anything else is refused with one line on standard error and exit status 2, since
// a mistyped option must not start a server.

#include <optional>

namespace tally {

// nullopt when there are no arguments (start the service); else the exit status, the answer written.
std::optional<int> answer_command_line(int argc, const char* const* argv);

}  // namespace tally
