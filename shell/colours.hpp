#pragma once
// The terminal colours of the request log line. The sequences are fixed: an operator's terminal
// shows a status band or a method at a glance, and scripts that strip them know what to expect.

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace tally::shell {

inline constexpr std::string_view reset_colour = "\x1b[0m";

// The colour of a status: 2xx white on green, 3xx grey on white, 4xx grey on yellow, anything
// else (5xx, 1xx, nonsense) white on red.
inline constexpr std::string_view status_colour(int status) {
    if (status >= 200 && status < 300) return "\x1b[97;42m";
    if (status >= 300 && status < 400) return "\x1b[90;47m";
    if (status >= 400 && status < 500) return "\x1b[90;43m";
    return "\x1b[97;41m";
}

// The colour of a method, compared exactly ("get" is not GET); an unknown method gets the reset code.
inline constexpr std::string_view method_colour(std::string_view method) {
    if (method == "GET") return "\x1b[97;44m";
    if (method == "POST") return "\x1b[97;46m";
    if (method == "PUT") return "\x1b[90;43m";
    if (method == "DELETE") return "\x1b[97;41m";
    if (method == "PATCH") return "\x1b[97;42m";
    if (method == "HEAD") return "\x1b[97;45m";
    if (method == "OPTIONS") return "\x1b[90;47m";
    return reset_colour;
}

// Whether the request log should colour its lines: only when standard output is a terminal and
// TERM is not "dumb" (an unset TERM does not stop colours). The request log layer asks once, when
// it is created, and keeps the answer; a redirected log file never gets escape sequences.
inline bool stdout_wants_colour() {
    if (::isatty(STDOUT_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::string_view(term) != "dumb";
}

}  // namespace tally::shell
