#pragma once
// The request log line: what the request log layer writes to standard output once per request.
// Pure formatting; the layer gathers the entry and writes the result whole (shell/request_log.hpp).

#include <chrono>
#include <string>
#include <vector>

namespace tally::shell {

// "2026/12/20 - 23:15:27": the wall-clock time in the host's local time zone. Thread-safe.
std::string log_time_stamp(std::chrono::system_clock::time_point t);

struct log_entry {
    std::chrono::system_clock::time_point time;  // when the chain returned
    int status = 0;                              // the pending status at that moment
    std::chrono::nanoseconds latency{};          // raw; the line cuts it to whole seconds above a minute
    std::string client_address;                  // as client_address() gives it, possibly empty
    std::string method;                          // as received
    std::string path;                            // decoded path, plus "?" and the raw query when there is one
    std::vector<std::string> plain_errors;       // texts of the attached errors of kind plain, in order
};

// The whole line, its trailing line feed and the error lines:
//   "[TALLY] " <time stamp> " |" <sc> " " <status:3> " " <reset> "| " <latency:13> " | "
//   <client:15> " |" <mc> " " <method:-7> " " <reset> " " <quoted path> "\n"
// then "Error #01: <text>\n" and so on for each plain error. The widths count characters, not bytes
// ("15.3µs" is 6 wide) and never cut a longer value. Without colour the three colour places are
// empty and the blanks around them stay.
std::string format_log_line(const log_entry& e, bool colour);

}  // namespace tally::shell
